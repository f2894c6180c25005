#pragma once
// Support for tests against real WebRTC receivers (headless Chromium,
// aiortc): a private network namespace with only loopback, child processes,
// a loopback HTTP server, synthetic media from stock encoders, and a loop
// that streams it through a MediaSession.
#include <transport/media_session.h>

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace transport::testing {

// True inside the private namespace. Outside, runs the current test again in
// one (unshare -n, only `lo` up) and returns false; the caller then returns
// after checking `rerun_status` is 0.
bool in_private_network(int& rerun_status);

#define LUMASPIRE_RUN_IN_PRIVATE_NETWORK()                                       \
    do {                                                                        \
        int rerun_status = 0;                                                   \
        if (!::transport::testing::in_private_network(rerun_status)) {          \
            EXPECT_EQ(rerun_status, 0) << "the test failed inside its namespace"; \
            return;                                                             \
        }                                                                       \
    } while (0)

struct TempDir {
    std::filesystem::path path;
    TempDir();
    ~TempDir();
};

// A child process, killed (with its process group) when this ends.
class Child {
public:
    // `capture_stdout`: the child's standard output becomes readable here.
    Child(const std::vector<std::string>& argv, bool capture_stdout, const std::filesystem::path& log_file = {});
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    // One line of the child's output, waiting until `timeout`.
    std::optional<std::string> read_line(std::chrono::milliseconds timeout);
    void stop();

private:
    int pid_ = -1;
    int stdout_fd_ = -1;
    std::string buffered_;
};

// Runs a command to its end; its exit status.
int run_command(const std::vector<std::string>& argv);

// A one-request-per-connection HTTP/1.0 server on 127.0.0.1.
class LoopbackHttp {
public:
    using Handler = std::function<std::pair<int, std::string>(const std::string& method, const std::string& path,
                                                               const std::string& body)>;
    explicit LoopbackHttp(Handler handler);
    ~LoopbackHttp();
    uint16_t port() const { return port_; }

private:
    void serve();
    void answer(int fd);
    Handler handler_;
    int listen_fd_ = -1;
    uint16_t port_ = 0;
    std::thread thread_;
    // Browsers open connections ahead of need: each gets its own thread.
    std::mutex connections_mutex_;
    std::vector<int> open_fds_;
    std::vector<std::thread> connections_;
};

struct EncodedFrame {
    std::vector<uint8_t> data;
    bool keyframe = false;
};

// 320x240 test pictures at 30 fps from ffmpeg's stock encoders.
std::vector<EncodedFrame> make_vp8_frames(const std::filesystem::path& dir, int frames);
std::vector<EncodedFrame> make_h264_frames(const std::filesystem::path& dir, int frames);
// 20 ms Opus packets of a 440 Hz tone.
std::vector<std::vector<uint8_t>> make_opus_packets(const std::filesystem::path& dir, int packets);

// Polls the session until it reports Connected or `seconds` pass.
bool wait_connected(MediaSession& session, double seconds);

struct StreamResult {
    int keyframe_requests = 0;
    bool disconnected = false;
    std::optional<TransportError> error;
};

// Sends the frames at 30 fps (and the Opus packets every 20 ms when given),
// looping over them for `seconds`, polling the session in between.
StreamResult stream(MediaSession& session, const std::vector<EncodedFrame>& frames,
                    const std::vector<std::vector<uint8_t>>& opus, double seconds);

std::string read_text(const std::filesystem::path& path);

// "key=value" lines into a map.
std::map<std::string, std::string> parse_lines(const std::string& text);

}  // namespace transport::testing
