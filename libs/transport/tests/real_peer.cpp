#include "real_peer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

namespace transport::testing {

using namespace std::chrono_literals;

// Returns true only inside the re-run, which the environment variable marks. Otherwise it runs
// this binary again under unshare, filtered to the current test, stores that run's exit status in
// rerun_status (-1 if the binary's path cannot be read) and returns false.
bool in_private_network(int& rerun_status) {
    if (std::getenv("LUMASPIRE_PRIVATE_NET") != nullptr) return true;
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string filter = std::string(info->test_suite_name()) + "." + info->name();
    char exe[4096];
    // readlink does not terminate the path; one byte is kept free for the '\0' written below.
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) {
        rerun_status = -1;
        return false;
    }
    exe[n] = '\0';
    // Root may make the namespaces directly; others need a user namespace.
    // The test becomes the first process of its own PID namespace, so every
    // process it started (browser helpers included) ends when it does.
    std::vector<std::string> argv = {"unshare", geteuid() == 0 ? "-npf" : "-rnpf", "--mount-proc", "sh", "-c",
                                     "ip link set lo up && exec \"$0\" \"$@\"", exe,
                                     "--gtest_filter=" + filter};
    // Set only for the child's run, so that the re-run sees it and proceeds, while later tests in
    // this process still re-run themselves.
    setenv("LUMASPIRE_PRIVATE_NET", "1", 1);
    rerun_status = run_command(argv);
    unsetenv("LUMASPIRE_PRIVATE_NET");
    return false;
}

TempDir::TempDir() {
    // mkdtemp replaces the X's in place. On failure path stays empty and the destructor removes
    // nothing.
    std::string pattern = (std::filesystem::temp_directory_path() / "lumaspire-peer-XXXXXX").string();
    char* made = mkdtemp(pattern.data());
    if (made != nullptr) path = made;
}

TempDir::~TempDir() {

    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    if (!path.empty()) std::filesystem::remove_all(path, ignored);
}

namespace {

// The pointers point into argv's strings, so argv must outlive the result; execvp needs the
// trailing null.
std::vector<char*> c_argv(const std::vector<std::string>& argv) {
    std::vector<char*> result;
    for (const auto& a : argv) result.push_back(const_cast<char*>(a.c_str()));
    result.push_back(nullptr);
    return result;
}

}  // namespace

// Returns the exit code, 127 when exec fails, -1 when fork fails, or 128 plus the signal for a
// killed child; for example, SIGKILL gives 137.
int run_command(const std::vector<std::string>& argv) {
    auto args = c_argv(argv);
    pid_t pid = fork();
    if (pid == 0) {
        execvp(args[0], args.data());
        _exit(127);
    }
    if (pid < 0) return -1;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

Child::Child(const std::vector<std::string>& argv, bool capture_stdout, const std::filesystem::path& log_file) {
    int pipe_fds[2] = {-1, -1};
    // O_CLOEXEC keeps the pipe out of other children; the dup2 onto fd 1 below gives this child a
    // copy without the flag.
    if (capture_stdout && pipe2(pipe_fds, O_CLOEXEC) != 0) return;
    pid_t parent = getpid();
    // Everything the child needs is made before fork: other threads may hold
    // the allocator's lock at that moment.
    auto args = c_argv(argv);
    std::string log_path = log_file.string();
    pid_ = fork();
    if (pid_ == 0) {
        // Its own process group lets stop signal the child and all of its descendants through
        // -pid_.
        setpgid(0, 0);
        prctl(PR_SET_PDEATHSIG, SIGKILL);  // never outlive the test
        // If the parent died before prctl took effect, the child has been reparented and exits at
        // once.
        if (getppid() != parent) _exit(1);
        if (capture_stdout) dup2(pipe_fds[1], 1);
        if (!log_path.empty()) {
            int log = open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (log >= 0) {
                if (!capture_stdout) dup2(log, 1);
                dup2(log, 2);
            }
        }
        execvp(args[0], args.data());
        _exit(127);
    }
    if (capture_stdout) {
        // Closing the write end here lets read see end of file once the child and its descendants
        // have closed theirs.
        close(pipe_fds[1]);
        stdout_fd_ = pipe_fds[0];
    }
}

Child::~Child() { stop(); }

// Sends SIGTERM to the group and the child, then checks for exit every 20 ms for up to 100 tries
// (2 s) before SIGKILL and a blocking wait. A second call does nothing, since pid_ and stdout_fd_
// are reset to -1.
void Child::stop() {
    if (pid_ > 0) {
        kill(-pid_, SIGTERM);
        kill(pid_, SIGTERM);
        int status = 0;
        for (int i = 0; i < 100; ++i) {
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                break;
            }
            std::this_thread::sleep_for(20ms);
        }
        if (pid_ > 0) {
            kill(-pid_, SIGKILL);
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
            pid_ = -1;
        }
    }
    if (stdout_fd_ >= 0) {
        close(stdout_fd_);
        stdout_fd_ = -1;
    }
}

// Returns the next complete line without its newline and keeps later bytes in buffered_ for the
// next call. It gives nullopt at the deadline, at end of file or on a read error; a final partial
// line with no newline is then not returned.
std::optional<std::string> Child::read_line(std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (auto newline = buffered_.find('\n'); newline != std::string::npos) {
            std::string line = buffered_.substr(0, newline);
            buffered_.erase(0, newline + 1);
            return line;
        }
        if (stdout_fd_ < 0) return std::nullopt;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd p{stdout_fd_, POLLIN, 0};
        // A spent deadline polls with 0 ms, so data already waiting is still read once; a poll
        // that returns early with time left is retried.
        if (::poll(&p, 1, static_cast<int>(std::max<long>(left.count(), 0))) <= 0) {
            if (left.count() <= 0) return std::nullopt;
            continue;
        }
        char chunk[65536];
        ssize_t n = read(stdout_fd_, chunk, sizeof chunk);
        if (n <= 0) return std::nullopt;
        buffered_.append(chunk, static_cast<size_t>(n));
    }
}

LoopbackHttp::LoopbackHttp(Handler handler) : handler_(std::move(handler)) {
    listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 || listen(listen_fd_, 16) != 0) return;
    getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
}

// Shutting down the listening socket makes accept4 fail, so serve returns. Once it is joined no
// connection can be added, so the open ones are shut down to end any blocked recv, and their
// threads are joined.
LoopbackHttp::~LoopbackHttp() {

    if (listen_fd_ >= 0) shutdown(listen_fd_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    {
        std::lock_guard lock(connections_mutex_);
        for (int fd : open_fds_) shutdown(fd, SHUT_RDWR);
    }
    for (auto& t : connections_) t.join();
    if (listen_fd_ >= 0) close(listen_fd_);
}

void LoopbackHttp::serve() {
    for (;;) {
        // Each connection is recorded and served on its own thread; the record lets the destructor
        // interrupt it.
        int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR) continue;
            return;
        }
        std::lock_guard lock(connections_mutex_);
        open_fds_.push_back(fd);
        connections_.emplace_back([this, fd] { answer(fd); });
    }
}

// Reads one request: headers up to the blank line, then a body of Content-Length bytes. With
// headers ending at offset 120 and a Content-Length of 50, reading stops at 120 + 4 + 50 = 174
// bytes. A closed or shut-down connection ends the read early with whatever arrived.
void LoopbackHttp::answer(int fd) {
    {
        std::string request;
        char chunk[65536];
        size_t header_end = std::string::npos;
        size_t content_length = 0;
        for (;;) {
            ssize_t n = recv(fd, chunk, sizeof chunk, 0);
            if (n <= 0) break;
            request.append(chunk, static_cast<size_t>(n));
            if (header_end == std::string::npos) {
                header_end = request.find("\r\n\r\n");
                if (header_end != std::string::npos) {
                    std::string lower = request.substr(0, header_end);
                    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                    // The headers were lowercased so the name matches in any case; 15 is the
                    // length of "content-length:", and strtoul skips the spaces after it.
                    if (auto at = lower.find("content-length:"); at != std::string::npos)
                        content_length = std::strtoul(lower.c_str() + at + 15, nullptr, 10);
                }
            }
            if (header_end != std::string::npos && request.size() >= header_end + 4 + content_length) break;
        }
        std::istringstream first_line(request.substr(0, request.find("\r\n")));
        std::string method, path;
        first_line >> method >> path;
        std::string body = header_end == std::string::npos ? "" : request.substr(header_end + 4);
        // The handler runs without connections_mutex_, so a slow one, such as the 10 s wait for an
        // offer, blocks only this connection.
        auto [status, reply] = handler_(method, path, body);
        std::string content_type = reply.starts_with("<!doctype html>") ? "text/html" : "text/plain";
        std::string response = "HTTP/1.0 " + std::to_string(status) + " OK\r\nContent-Type: " + content_type +
                               "\r\nCache-Control: no-store\r\nContent-Length: " + std::to_string(reply.size()) +
                               "\r\nConnection: close\r\n\r\n" + reply;
        // MSG_NOSIGNAL turns a peer that has already left into an error return instead of SIGPIPE.
        send(fd, response.data(), response.size(), MSG_NOSIGNAL);
    }
    std::lock_guard lock(connections_mutex_);
    // Removed before closing, so the destructor never shuts down a descriptor number that may
    // already have been reused.
    std::erase(open_fds_, fd);
    close(fd);
}

namespace {

std::vector<uint8_t> read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Little-endian read; the top byte is widened first so the shift by 24 stays unsigned. The bytes
// 0x10 0x27 0x00 0x00 give 10000.
uint32_t le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }

}  // namespace

// Noise keeps the frames a few datagrams long, so that a test drop hits video.
constexpr const char* kTestPicture = "testsrc=size=320x240:rate=30,noise=alls=25:allf=t+u";

// Parses IVF: a 32-byte file header, then, for each frame, a 12-byte header whose first 4 bytes
// are the little-endian size. A truncated last frame ends the list.
std::vector<EncodedFrame> make_vp8_frames(const std::filesystem::path& dir, int frames) {
    auto file = dir / "video.ivf";
    int status = run_command({"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                              kTestPicture, "-frames:v", std::to_string(frames), "-c:v", "libvpx", "-threads", "1",
                              "-deadline", "realtime", "-cpu-used", "8", "-b:v", "1500k", "-g", "30", "-f", "ivf",
                              file.string()});
    std::vector<EncodedFrame> result;
    if (status != 0) return result;
    auto bytes = read_file(file);
    size_t at = 32;  // file header
    while (at + 12 <= bytes.size()) {
        uint32_t size = le32(&bytes[at]);
        at += 12;
        if (at + size > bytes.size()) break;
        EncodedFrame frame;
        frame.data.assign(bytes.begin() + static_cast<long>(at), bytes.begin() + static_cast<long>(at + size));
        // In VP8 the lowest bit of the first byte is 0 for a keyframe.
        frame.keyframe = size > 0 && (bytes[at] & 1) == 0;
        result.push_back(std::move(frame));
        at += size;
    }
    return result;
}

// aud=1 makes libx264 put an access unit delimiter before every frame, so the split below yields
// one frame per entry; bytes before the first delimiter are dropped.
std::vector<EncodedFrame> make_h264_frames(const std::filesystem::path& dir, int frames) {
    auto file = dir / "video.h264";
    int status = run_command({"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                              kTestPicture, "-frames:v", std::to_string(frames), "-c:v", "libx264", "-threads", "1",
                              "-profile:v", "baseline", "-level", "3.1", "-pix_fmt", "yuv420p", "-tune", "zerolatency", "-b:v", "1500k",
                              "-x264-params", "aud=1:keyint=30:repeat-headers=1", "-f", "h264", file.string()});
    std::vector<EncodedFrame> result;
    if (status != 0) return result;
    auto bytes = read_file(file);
    // Split the Annex B stream at access unit delimiters (NAL type 9).
    auto is_start = [&](size_t i) {
        // A start code is 00 00 01 or 00 00 00 01.
        return i + 3 < bytes.size() && bytes[i] == 0 && bytes[i + 1] == 0 &&
               (bytes[i + 2] == 1 || (bytes[i + 2] == 0 && bytes[i + 3] == 1));
    };
    std::vector<size_t> units;
    for (size_t i = 0; i + 4 < bytes.size(); ++i) {
        if (!is_start(i)) continue;
        size_t header = bytes[i + 2] == 1 ? i + 3 : i + 4;
        if ((bytes[header] & 0x1F) == 9) units.push_back(i);
        // Jumping to the NAL header skips the rest of this start code; the loop's increment then
        // moves past the header byte.
        i = header;
    }
    units.push_back(bytes.size());
    for (size_t u = 0; u + 1 < units.size(); ++u) {
        EncodedFrame frame;
        frame.data.assign(bytes.begin() + static_cast<long>(units[u]), bytes.begin() + static_cast<long>(units[u + 1]));
        for (size_t i = 0; i + 4 < frame.data.size(); ++i) {
            // Any NAL of type 5, an IDR slice, marks a keyframe; the 3-byte pattern also matches
            // the tail of a 4-byte start code.
            if (frame.data[i] == 0 && frame.data[i + 1] == 0 && frame.data[i + 2] == 1 && (frame.data[i + 3] & 0x1F) == 5)
                frame.keyframe = true;
        }
        result.push_back(std::move(frame));
    }
    return result;
}

// Ogg pages start with OggS, hold their segment count at byte 26, then that many lacing values,
// then the data. A packet runs on through segments of 255 and ends at the first shorter one, even
// across pages: lacing values 255 and 45 give one 300-byte packet.
std::vector<std::vector<uint8_t>> make_opus_packets(const std::filesystem::path& dir, int packets) {
    auto file = dir / "audio.ogg";
    // packets * 0.02 s of tone at 20 ms per frame gives about that many packets; 100 gives 2 s.
    int status = run_command({"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                              "sine=frequency=440:sample_rate=48000", "-t", std::to_string(packets * 0.02), "-ac", "2",
                              "-threads", "1", "-c:a", "libopus", "-b:a", "64k", "-frame_duration", "20", "-f", "ogg", file.string()});
    std::vector<std::vector<uint8_t>> result;
    if (status != 0) return result;
    auto bytes = read_file(file);
    std::vector<uint8_t> packet;
    size_t at = 0;
    while (at + 27 <= bytes.size() && std::memcmp(&bytes[at], "OggS", 4) == 0) {
        size_t segments = bytes[at + 26];
        size_t data = at + 27 + segments;
        for (size_t s = 0; s < segments && data <= bytes.size(); ++s) {
            size_t length = bytes[at + 27 + s];
            if (data + length > bytes.size()) break;
            packet.insert(packet.end(), bytes.begin() + static_cast<long>(data),
                          bytes.begin() + static_cast<long>(data + length));
            data += length;
            if (length < 255) {
                result.push_back(std::move(packet));
                packet.clear();
            }
        }
        at = data;
    }
    // The first two packets are the Opus headers.
    if (result.size() >= 2) result.erase(result.begin(), result.begin() + 2);
    return result;
}

// Polls in steps of at most 5 ms until a Connected event or the deadline. A poll error is recorded
// as a test failure and ends the wait with false.
bool wait_connected(MediaSession& session, double seconds) {
    auto end = base::now() + std::chrono::duration_cast<base::Duration>(std::chrono::duration<double>(seconds));
    std::vector<TransportEvent> events;
    while (base::now() < end) {
        events.clear();
        auto polled = session.poll(std::min(end, base::now() + 5ms), events);
        if (!polled) {
            ADD_FAILURE() << "poll: " << to_string(polled.error());
            return false;
        }
        for (const auto& e : events)
            if (e.kind == TransportEvent::Kind::Connected) return true;
    }
    return false;
}

// Sends video every 33333 µs (30 fps) and audio every 20 ms for the given number of seconds,
// looping both lists. Send times advance from start by fixed steps, so a late loop sends at once
// and catches up rather than drifting. The first write or poll error ends the run with that error.
StreamResult stream(MediaSession& session, const std::vector<EncodedFrame>& frames,
                    const std::vector<std::vector<uint8_t>>& opus, double seconds) {
    StreamResult result;
    base::Instant start = base::now();
    base::Instant end = start + std::chrono::duration_cast<base::Duration>(std::chrono::duration<double>(seconds));
    base::Instant next_video = start;
    base::Instant next_audio = start;
    size_t frame_index = 0;
    size_t audio_index = 0;
    uint32_t audio_rtp = 0;
    std::vector<TransportEvent> events;
    while (base::now() < end) {
        base::Instant now = base::now();
        auto capture = base::now_filetime();
        if (!frames.empty() && now >= next_video) {
            const auto& frame = frames[frame_index++ % frames.size()];
            if (auto w = session.write_video(0, frame.data, frame.keyframe, capture.low(), capture.high()); !w) {
                result.error = w.error();
                return result;
            }
            next_video += std::chrono::microseconds(33'333);
        }
        if (!opus.empty() && now >= next_audio) {
            const auto& packet = opus[audio_index++ % opus.size()];
            if (auto w = session.write_audio(packet, audio_rtp, capture.low(), capture.high()); !w) {
                result.error = w.error();
                return result;
            }
            // 960 per 20 ms packet keeps the RTP clock at 48000 per second.
            audio_rtp += 960;
            next_audio += 20ms;
        }
        events.clear();
        base::Instant wake = std::min(next_video, opus.empty() ? next_video : next_audio);
        // Waits in the poll until the next send is due, but never more than 5 ms.
        if (auto polled = session.poll(std::min(wake, base::now() + 5ms), events); !polled) {
            result.error = polled.error();
            return result;
        }
        for (const auto& e : events) {
            if (e.kind == TransportEvent::Kind::KeyframeRequest) ++result.keyframe_requests;
            if (e.kind == TransportEvent::Kind::Disconnected) result.disconnected = true;
        }
    }
    return result;
}

// A missing or unreadable file gives an empty string.
std::string read_text(const std::filesystem::path& path) {
    auto bytes = read_file(path);
    return std::string(bytes.begin(), bytes.end());
}

// Splits each line at its first '=', so "a=b=c" maps a to "b=c". Lines without one are skipped,
// and a repeated key keeps its last value.
std::map<std::string, std::string> parse_lines(const std::string& text) {
    std::map<std::string, std::string> values;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        auto eq = line.find('=');
        if (eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return values;
}

}  // namespace transport::testing
