#pragma once
// A relay in front of a private PulseAudio daemon that passes every byte on,
// both ways, and stops a process (SIGSTOP) at the first request with a
// given command:
// - the daemon, just before the request is passed on: a sound server that
//   answers for a while and then hangs. The client has its connection and
//   every answer up to that request; that one, and every later one, is
//   never answered. The daemon goes on when the relay is dropped (or when
//   released).
// - the client's process, as the request passes: the daemon's answer is
//   passed back while the client is stopped, and the client goes on
//   `hold` later, as a client whose threads waited that long to be run
//   finds an answer that came in time.
// Or it stops no process and floods the client instead: the request (and
// whatever follows it) is never passed on, and the client is sent server
// events without a pause: a server that keeps talking and never answers.
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/audio/testing/pulse_daemon.h"

namespace platform::audio::testing {

// Requests of the native protocol, by their command numbers.
namespace pulse_command {
inline constexpr uint32_t kCreateRecordStream = 5;
inline constexpr uint32_t kGetServerInfo = 20;
inline constexpr uint32_t kGetSinkInfo = 21;
inline constexpr uint32_t kGetSinkInfoList = 22;
inline constexpr uint32_t kGetSourceInfoList = 24;
inline constexpr uint32_t kCorkRecordStream = 58;
}  // namespace pulse_command

class StoppingRelay {
public:
    // Listens at `socket` (which must not exist yet); `daemon` outlives the relay.
    static std::expected<std::unique_ptr<StoppingRelay>, std::string> start(std::filesystem::path socket,
                                                                             const PulseDaemon& daemon,
                                                                             uint32_t stop_before);
    // Stops the client's process `client` at the request instead of the
    // daemon. Set before the client sends it.
    void hold_client(pid_t client, std::chrono::milliseconds hold);
    // Floods the client at the request instead, until released. Set before
    // the client sends it.
    void flood_client() { flood_ = true; }
    // Lets the first `count` such requests through as any other. Set before
    // the client sends the first.
    void pass_first(unsigned count) { to_pass_ = count; }
    ~StoppingRelay();
    StoppingRelay(const StoppingRelay&) = delete;
    StoppingRelay& operator=(const StoppingRelay&) = delete;

    // "unix:<socket>", as libpulse takes it.
    const std::string& server() const { return server_; }
    // Whether the request came and the process was stopped.
    bool stopped() const { return stopped_.load(); }
    // Lets the daemon go on (it then answers what it was sent), or ends the
    // flood. Any thread.
    void release();

private:
    struct Link {
        int client = -1;
        int daemon = -1;
        std::vector<uint8_t> pending;  // the client's bytes not yet passed on
        bool flooding = false;
        std::vector<uint8_t> flood;  // events not yet sent
    };
    StoppingRelay(int listener, int wake, int wake_writer, std::filesystem::path socket, const PulseDaemon& daemon,
                  uint32_t stop_before);
    void serve();
    bool from_client(Link& link);
    // Passes the request on and its answer back with the client stopped.
    bool answer_held(Link& link, const uint8_t* request, size_t size);
    // Sends the client what its socket takes now of an endless run of events.
    bool send_flood(Link& link);
    void close_link(Link& link);

    int listener_;
    int wake_;
    int wake_writer_;
    std::filesystem::path socket_;
    std::string server_;
    const PulseDaemon& daemon_;
    uint32_t stop_before_;
    std::atomic<pid_t> client_{-1};
    std::chrono::milliseconds hold_{};
    std::mutex release_mutex_;
    std::atomic<bool> stopped_{false};
    std::atomic<bool> flood_{false};
    std::atomic<unsigned> to_pass_{0};
    std::atomic<bool> flood_over_{false};
    bool daemon_stopped_ = false;  // guarded by release_mutex_
    std::vector<Link> links_;  // the relay thread's
    std::thread thread_;
};

}  // namespace platform::audio::testing
