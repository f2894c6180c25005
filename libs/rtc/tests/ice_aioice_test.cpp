// Our ICE agent against a real one: aioice (the ICE stack of aiortc) as the
// controlled peer, over loopback UDP. The test drives our sans-IO agent with
// a real socket and clock.
#include "rtc/ice_agent.h"

#include <gtest/gtest.h>
#include <platform/winsock/socket_address.h>
#include <real-peer-turn/real_peer_turn.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace rtc {
namespace {

// The peer gathers on loopback only and prints its ufrag, password and candidates as one JSON
// line. It then reads ours as one line from standard input, connects as controlled within 10 s,
// sends a greeting and prints what it received as a second line.
constexpr const char* kPeerScript = R"PY(
import asyncio, json, sys
import aioice, aioice.ice
aioice.ice.get_host_addresses = lambda use_ipv4, use_ipv6: ['127.0.0.1']

async def main():
    conn = aioice.Connection(ice_controlling=False, components=1, use_ipv4=True, use_ipv6=False)
    await conn.gather_candidates()
    print(json.dumps({'ufrag': conn.local_username, 'pwd': conn.local_password,
                      'candidates': [c.to_sdp() for c in conn.local_candidates]}), flush=True)
    line = await asyncio.get_event_loop().run_in_executor(None, sys.stdin.readline)
    remote = json.loads(line)
    conn.remote_username = remote['ufrag']
    conn.remote_password = remote['pwd']
    for c in remote['candidates']:
        await conn.add_remote_candidate(aioice.Candidate.from_sdp(c))
    await conn.add_remote_candidate(None)
    await asyncio.wait_for(conn.connect(), 10)
    await conn.send(b'hello from aioice')
    data = await asyncio.wait_for(conn.recv(), 5)
    print(json.dumps({'received': data.decode()}), flush=True)
    await conn.close()

asyncio.run(main())
)PY";

// A child process with its standard input and output on pipes.
class Child {
public:
    // The pipes are close-on-exec, so after dup2 only standard input and output stay open in the
    // new program. _exit(127) marks a failed execv without running the parent's destructors in the
    // child.
    bool start(const std::vector<std::string>& argv) {
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return false;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            std::vector<char*> args;
            for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            execv(args[0], args.data());
            _exit(127);
        }
        // The parent closes the child's ends, so the child reads end of input once stdin_ is
        // closed.
        close(in[0]);
        close(out[1]);
        stdin_ = in[1];
        stdout_ = out[0];
        return pid_ > 0;
    }
    // Closing the child's input comes first; SIGTERM and waitpid then make sure the child has
    // ended before the test moves on.
    ~Child() {
        if (stdin_ >= 0) close(stdin_);
        if (stdout_ >= 0) close(stdout_);
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    void write_line(const std::string& line) {
        std::string text = line + "\n";
        // A short write fails the test rather than leave the peer waiting for the rest of a line.
        ASSERT_EQ(write(stdin_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }
    int stdout_fd() const { return stdout_; }
    // Reads what is there; returns complete lines.
    std::vector<std::string> read_lines() {
        char buffer[4096];
        // One read per call, and it blocks, so callers read only after poll reports the pipe
        // ready.
        ssize_t n = read(stdout_, buffer, sizeof buffer);
        if (n > 0) pending_.append(buffer, static_cast<size_t>(n));
        std::vector<std::string> lines;
        // A trailing partial line stays in pending_ until a later read completes it.
        for (size_t end; (end = pending_.find('\n')) != std::string::npos; pending_.erase(0, end + 1))
            lines.push_back(pending_.substr(0, end));
        return lines;
    }

private:
    pid_t pid_ = -1;
    int stdin_ = -1, stdout_ = -1;
    std::string pending_;
};

// Minimal reading of the peer's one-line JSON: the string values we need.
std::string json_string(const std::string& json, const std::string& key) {
    // The pattern matches Python json.dumps spacing exactly: key, quote, colon, space, quote. The
    // value is taken up to the next quote, with no unescaping.
    auto at = json.find("\"" + key + "\": \"");
    if (at == std::string::npos) return {};
    // The +5 skips the quote before the key and the four characters of `": "`.
    at += key.size() + 5;
    return json.substr(at, json.find('"', at) - at);
}
std::vector<std::string> json_strings(const std::string& json, const std::string& key) {
    std::vector<std::string> out;
    auto at = json.find("\"" + key + "\": [");
    if (at == std::string::npos) return out;
    auto end = json.find(']', at);
    // The search starts at the bracket. Each pass takes one quoted string and moves to its closing
    // quote, so the next search finds the next string's opening quote.
    for (at = json.find('"', at + key.size() + 4); at < end; at = json.find('"', at + 1)) {
        auto close = json.find('"', at + 1);
        out.push_back(json.substr(at + 1, close - at - 1));
        at = close;
    }
    return out;
}

// The test is skipped unless /usr/bin/python3 exists and can import aioice.
bool have_aioice() {
    return access("/usr/bin/python3", X_OK) == 0 &&
           system("/usr/bin/python3 -c 'import aioice' >/dev/null 2>&1") == 0;
}

TEST(IceWithAioice, ConnectsNominatesAndCarriesData) {
    if (!have_aioice()) GTEST_SKIP() << "python3-aioice not installed";
    const test_support::RealPeerTurn turn;
    Child peer;
    ASSERT_TRUE(peer.start({"/usr/bin/python3", "-c", kPeerScript}));

    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in bound{};
    bound.sin_family = AF_INET;
    bound.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system choose, and getsockname reads the chosen port back into bound.
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&bound), sizeof bound), 0);
    socklen_t length = sizeof bound;
    getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length);
    auto local = *platform::winsock::from_sockaddr(reinterpret_cast<sockaddr*>(&bound), sizeof bound);

    IceAgent agent(IceCredentials::generate(crypto_random()), crypto_random());
    auto ours = agent.add_local_candidate(local);
    ASSERT_TRUE(ours.has_value());

    base::Instant deadline = base::now() + std::chrono::seconds(20);
    std::string offer_line, result_line;
    bool sent_credentials = false, sent_data = false;
    std::string received_from_peer;
    // Each pass runs the timers and sends what the agent queued, then sends the greeting once
    // Connected. It waits up to 50 ms for the socket or the peer's output, handles what came in,
    // and answers the peer's offer once it has arrived.
    while (base::now() < deadline && result_line.empty()) {
        base::Instant now = base::now();
        agent.handle_timeout(now);
        while (auto t = agent.poll_transmit()) {
            sockaddr_storage to;
            unsigned to_length = platform::winsock::to_sockaddr(t->destination, to);
            sendto(fd, t->data.data(), t->data.size(), 0, reinterpret_cast<sockaddr*>(&to), to_length);
        }
        if (agent.state() == IceConnectionState::Connected && !sent_data) {
            auto pair = agent.selected_pair();
            sockaddr_storage to;
            unsigned to_length = platform::winsock::to_sockaddr(pair->remote, to);
            std::string hello = "hello from lumaspire";
            sendto(fd, hello.data(), hello.size(), 0, reinterpret_cast<sockaddr*>(&to), to_length);
            sent_data = true;
        }

        int wait_ms = 50;
        if (auto next = agent.poll_timeout())
            wait_ms = static_cast<int>(std::clamp<int64_t>(
                std::chrono::duration_cast<std::chrono::milliseconds>(*next - base::now()).count() + 1, 0, 50));
        pollfd fds[2] = {{fd, POLLIN, 0}, {peer.stdout_fd(), POLLIN, 0}};
        poll(fds, 2, wait_ms);
        if (fds[0].revents & POLLIN) {
            uint8_t buffer[2000];
            sockaddr_storage from;
            socklen_t from_length = sizeof from;
            ssize_t n = recvfrom(fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &from_length);
            if (n > 0) {
                std::span<const uint8_t> data(buffer, static_cast<size_t>(n));
                auto source = *platform::winsock::from_sockaddr(reinterpret_cast<sockaddr*>(&from), from_length);
                // A datagram the agent does not take and that is not STUN is the peer's
                // application data.
                if (!agent.handle_datagram(data, source, local, base::now()) && !looks_like_stun(data))
                    received_from_peer.assign(reinterpret_cast<const char*>(buffer), static_cast<size_t>(n));
            }
        }
        if (fds[1].revents & (POLLIN | POLLHUP)) {
            for (const auto& line : peer.read_lines()) {
                // The first line from the peer is its offer; any later line is the result.
                if (offer_line.empty()) offer_line = line;
                else result_line = line;
            }
            // The loop stops when the peer has closed its output with nothing left to read and no
            // result.
            if (fds[1].revents & POLLHUP && result_line.empty() && (fds[1].revents & POLLIN) == 0) break;
        }
        // The reply goes out only once, as soon as the offer is read, because the peer reads a
        // single line.
        if (!offer_line.empty() && !sent_credentials) {
            agent.set_remote_credentials(IceCredentials{json_string(offer_line, "ufrag"), json_string(offer_line, "pwd")});
            for (const auto& c : json_strings(offer_line, "candidates")) {
                auto candidate = parse_candidate(c);
                if (candidate) agent.add_remote_candidate(*candidate);
            }
            std::string reply = "{\"ufrag\": \"" + agent.local_credentials().ufrag + "\", \"pwd\": \"" +
                                agent.local_credentials().pwd + "\", \"candidates\": [\"" +
                                write_candidate(*ours).substr(10) + "\"]}";
            peer.write_line(reply);
            sent_credentials = true;
        }
    }
    close(fd);
    EXPECT_EQ(agent.state(), IceConnectionState::Connected);
    EXPECT_EQ(received_from_peer, "hello from aioice");
    // The peer's result line reports what it received over the connection.
    EXPECT_NE(result_line.find("hello from lumaspire"), std::string::npos) << result_line;
}

}  // namespace
}  // namespace rtc
