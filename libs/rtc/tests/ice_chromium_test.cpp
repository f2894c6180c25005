// Our offer, answer reading and ICE agent against headless Chromium: the
// page answers our offer and reports its ICE connection state; we nominate
// and answer its checks. Runs in a private network namespace with only the
// loopback interface up; skipped where Chromium or namespaces are missing.
#include "rtc/ice_agent.h"
#include "rtc/sdp.h"

#include "private_network.h"

#include <gtest/gtest.h>
#include <platform/winsock/socket_address.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace rtc {
namespace {

const char* const kChromium = "/usr/bin/chromium";

// The page opens the fake camera, takes the offer put in place of OFFER and waits up to 3 s for
// gathering to finish. It logs the answer between markers, and also logs ICE state changes and any
// error. The browser's stderr carries these logs to the test.
constexpr const char* kPage = R"HTML(<!doctype html><html><body><script>
(async () => {
  try {
    const media = await navigator.mediaDevices.getUserMedia({video: true});
    media.getTracks().forEach(t => t.stop());
    const pc = new RTCPeerConnection({iceServers: []});
    pc.oniceconnectionstatechange = () => console.log('ICE_STATE ' + pc.iceConnectionState);
    await pc.setRemoteDescription({type: 'offer', sdp: OFFER});
    await pc.setLocalDescription(await pc.createAnswer());
    await new Promise(done => {
      if (pc.iceGatheringState === 'complete') done();
      pc.onicegatheringstatechange = () => { if (pc.iceGatheringState === 'complete') done(); };
      setTimeout(done, 3000);
    });
    console.log('ANSWER_BEGIN' + JSON.stringify(pc.localDescription.sdp) + 'ANSWER_END');
  } catch (e) {
    console.log('PAGE_ERROR ' + e);
  }
})();
</script></body></html>)HTML";

// Makes a JavaScript string literal. The carriage returns and newlines of SDP's CRLF line ends
// must be escaped to fit on one line.
std::string json_quote(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '\r') out += "\\r";
        else if (c == '\n') out += "\\n";
        else if (c == '"' || c == '\\') out += std::string("\\") + c;
        else out += c;
    }
    return out + "\"";
}

std::string json_unquote(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        char e = text[++i];
        if (e == 'r') out += '\r';
        else if (e == 'n') out += '\n';
        else if (e == 't') out += '\t';
        else if (e == 'u' && i + 4 < text.size()) {
            out += static_cast<char>(std::strtol(std::string(text.substr(i + 1, 4)).c_str(), nullptr, 16));
            i += 4;
        } else out += e;
    }
    return out;
}

// Runs inside the private namespace; the returned text is the verdict
// ("ok" or what went wrong).
std::string run_scenario(const std::filesystem::path& dir) {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in bound{};
    bound.sin_family = AF_INET;
    bound.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr*>(&bound), sizeof bound) != 0) return "bind failed";
    socklen_t length = sizeof bound;
    getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length);
    auto local = *platform::winsock::from_sockaddr(reinterpret_cast<sockaddr*>(&bound), sizeof bound);

    auto random = crypto_random();
    IceAgent agent(IceCredentials::generate(random), random);
    auto candidate = agent.add_local_candidate(local);
    OfferOptions options;
    options.video_codecs = {base::VideoCodec::Vp8};
    options.ice = agent.local_credentials();
    // The test stops at ICE, so these fingerprint bytes are never matched against a certificate.
    options.fingerprint = Fingerprint{"sha-256", std::vector<uint8_t>(32, 0xAB)};
    options.candidates = {*candidate};
    auto offer = write_offer(options, random);

    std::string page = kPage;
    // OFFER in the page is replaced by the quoted SDP; 5 is the placeholder's length.
    page.replace(page.find("OFFER"), 5, json_quote(offer->sdp));
    std::ofstream(dir / "page.html") << page;

    int err[2];
    if (pipe2(err, O_CLOEXEC) != 0) return "pipe failed";
    std::string profile = "--user-data-dir=" + (dir / "profile").string();
    std::string url = "file://" + (dir / "page.html").string();
    // Its temporary files too (the folder of its singleton's socket, which it
    // leaves when it ends on SIGTERM) go in the scenario's folder.
    std::string tmpdir = "TMPDIR=" + dir.string();
    // And its crash reporter's database, which it keeps in the home
    // otherwise, whatever the profile; its settings in memory, not in
    // dconf's file (in the home where no runtime folder is set).
    std::string crash_reports = "BREAKPAD_DUMP_LOCATION=" + (dir / "profile" / "Crash Reports").string();
    std::string settings = "GSETTINGS_BACKEND=memory";
    pid_t browser = fork();
    // putenv keeps pointers to these strings, and they stay alive in the child until exec copies
    // the environment.
    if (browser == 0) {
        putenv(tmpdir.data());
        putenv(crash_reports.data());
        putenv(settings.data());
        // The browser's stderr, which carries console output through --enable-logging=stderr, goes
        // to the pipe; stdout is discarded.
        dup2(err[1], 2);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        execl(kChromium, kChromium, "--headless=new", "--no-sandbox", "--disable-gpu", "--no-first-run",
              "--disable-background-networking", "--disable-component-update", "--disable-sync",
              "--use-fake-ui-for-media-stream", "--use-fake-device-for-media-stream",
              "--allow-loopback-in-peer-connection", "--enable-logging=stderr", "--v=0",
              "--remote-debugging-port=0", profile.c_str(), url.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    // With the write end closed here, a read returns 0 once the browser and its children have all
    // ended.
    close(err[1]);

    std::string log, verdict = "timed out";
    bool answered = false, browser_connected = false;
    base::Instant deadline = base::now() + std::chrono::seconds(40);
    while (base::now() < deadline) {
        agent.handle_timeout(base::now());
        while (auto t = agent.poll_transmit()) {
            sockaddr_storage to;
            unsigned to_length = platform::winsock::to_sockaddr(t->destination, to);
            sendto(fd, t->data.data(), t->data.size(), 0, reinterpret_cast<sockaddr*>(&to), to_length);
        }
        // Both sides must report it: the browser through its log and the agent through its state.
        if (browser_connected && agent.state() == IceConnectionState::Connected) {
            verdict = "ok";
            break;
        }
        int wait_ms = 50;
        if (auto next = agent.poll_timeout())
            wait_ms = static_cast<int>(std::clamp<int64_t>(
                std::chrono::duration_cast<std::chrono::milliseconds>(*next - base::now()).count() + 1, 0, 50));
        pollfd fds[2] = {{fd, POLLIN, 0}, {err[0], POLLIN, 0}};
        poll(fds, 2, wait_ms);
        if (fds[0].revents & POLLIN) {
            uint8_t buffer[2000];
            sockaddr_storage from;
            socklen_t from_length = sizeof from;
            ssize_t n = recvfrom(fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &from_length);
            auto source = platform::winsock::from_sockaddr(reinterpret_cast<sockaddr*>(&from), from_length);
            // A datagram whose source address cannot be converted is dropped.
            if (n > 0 && source) agent.handle_datagram(std::span(buffer, static_cast<size_t>(n)), *source, local, base::now());
        }
        if (fds[1].revents & (POLLIN | POLLHUP)) {
            char buffer[8192];
            ssize_t n = read(err[0], buffer, sizeof buffer);
            // End of stderr means the browser has exited, so at most the last 2000 bytes of its
            // log become the verdict.
            if (n <= 0) {
                verdict = "chromium ended: " + log.substr(log.size() > 2000 ? log.size() - 2000 : 0);
                break;
            }
            log.append(buffer, static_cast<size_t>(n));
        }
        // The verdict is the error line the page logged, without the newline after it.
        if (auto e = log.find("PAGE_ERROR"); e != std::string::npos) {
            verdict = log.substr(e, log.find('\n', e) - e);
            break;
        }
        if (!answered) {
            // The answer is a JSON string between the markers; 13 is the length of ANSWER_BEGIN
            // plus its opening quote.
            auto begin = log.find("ANSWER_BEGIN\"");
            auto end = log.find("\"ANSWER_END");
            if (begin != std::string::npos && end != std::string::npos) {
                answered = true;
                auto sdp = json_unquote(std::string_view(log).substr(begin + 13, end - begin - 13));
                auto parsed = parse_sdp(sdp);
                if (!parsed) return "answer does not parse: " + to_string(parsed.error());
                // accept_answer checks the answer against our offer and yields the browser's ICE
                // credentials and candidates for the agent.
                auto remote = accept_answer(*offer, *parsed);
                if (!remote) return "answer refused: " + to_string(remote.error());
                agent.set_remote_credentials(remote->ice);
                for (const auto& c : remote->candidates) agent.add_remote_candidate(c);
            }
        }
        // The whole log is searched on each pass, so a state logged before the answer was read
        // still counts.
        if (log.find("ICE_STATE connected") != std::string::npos ||
            log.find("ICE_STATE completed") != std::string::npos)
            browser_connected = true;
    }
    // SIGTERM and waitpid make sure the browser is gone before its folder is removed.
    kill(browser, SIGTERM);
    waitpid(browser, nullptr, 0);
    close(err[0]);
    close(fd);
    return verdict;
}

TEST(IceWithChromium, ChromiumAnswersOurOfferAndConnects) {
    if (access(kChromium, X_OK) != 0) GTEST_SKIP() << "chromium not installed";
    char pattern[] = "/tmp/rtc-chromium-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    std::filesystem::path dir = pattern;

    // run_in_private_network gives back no value where a namespace cannot be made. That is checked
    // only after cleanup, so the folder is removed either way.
    auto verdict = testing::run_in_private_network([&] { return run_scenario(dir); });
    std::error_code none;
    // This is read before removal. The profile's SingletonSocket link points into a folder in the
    // browser's temporary directory, which the assertions below expect to be gone.
    const auto socket = std::filesystem::read_symlink(dir / "profile" / "SingletonSocket", none);
    // Chromium's helper processes can still be writing to its profile for a
    // moment after the browser itself has ended.
    for (int attempt = 0; attempt < 20 && std::filesystem::exists(dir); ++attempt) {
        std::error_code busy;
        std::filesystem::remove_all(dir, busy);
        if (busy) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (!verdict) GTEST_SKIP() << "no private network namespace here";
    EXPECT_EQ(*verdict, "ok");
    // Nothing of the browser is left in the temporary folder.
    EXPECT_FALSE(socket.empty()) << "the browser made no singleton socket";
    // TMPDIR pointed at dir, so the socket's folder was inside it and must not survive the
    // removal.
    EXPECT_FALSE(std::filesystem::exists(socket.parent_path())) << socket.parent_path() << " is left";
}

}  // namespace
}  // namespace rtc
