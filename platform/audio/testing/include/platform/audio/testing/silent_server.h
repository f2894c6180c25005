#pragma once
// A sound server that hangs: it accepts connections on a Unix socket and
// never answers. Closing it (or dropping it) closes every connection it
// took, so a client that still waits on it sees the server go and returns.
#include <atomic>
#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace platform::audio::testing {

class SilentServer {
public:
    // Listens at `socket` (which must not exist yet).
    static std::expected<std::unique_ptr<SilentServer>, std::string> start(std::filesystem::path socket);
    ~SilentServer();
    SilentServer(const SilentServer&) = delete;
    SilentServer& operator=(const SilentServer&) = delete;

    // "unix:<socket>", as libpulse takes it.
    const std::string& server() const { return server_; }
    // Connections accepted so far.
    size_t accepted() const { return accepted_.load(); }
    // Stops listening and closes every connection; the socket file goes.
    // Called by the owner's thread only.
    void close();

    // Runs `call` on a thread of its own and returns how long it took. When
    // it hasn't returned after `give_up`, the server is closed so that the
    // call can end, and the time returned is at least `give_up`.
    std::chrono::milliseconds time_call(const std::function<void()>& call, std::chrono::seconds give_up);

private:
    SilentServer(int listener, int wake, int wake_writer, std::filesystem::path socket);
    void serve();

    int listener_;
    int wake_;
    int wake_writer_;
    std::filesystem::path socket_;
    std::string server_;
    std::atomic<size_t> accepted_{0};
    std::mutex mutex_;
    std::vector<int> connections_;  // guarded by mutex_ while the thread runs
    std::thread thread_;
    bool closed_ = false;
};

}  // namespace platform::audio::testing
