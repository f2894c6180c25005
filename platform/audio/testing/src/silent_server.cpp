#include "platform/audio/testing/silent_server.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "platform/audio/testing/timed_call.h"

namespace platform::audio::testing {

std::expected<std::unique_ptr<SilentServer>, std::string> SilentServer::start(std::filesystem::path socket) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = socket.string();
    if (path.size() >= sizeof address.sun_path) return std::unexpected("socket path too long: " + path);
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener < 0) return std::unexpected(std::string("socket: ") + std::strerror(errno));
    if (bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || listen(listener, 64) != 0) {
        std::string text = std::string("bind/listen: ") + std::strerror(errno);
        ::close(listener);
        return std::unexpected(text);
    }
    int pipe_ends[2];
    if (pipe2(pipe_ends, O_CLOEXEC) != 0) {
        ::close(listener);
        return std::unexpected(std::string("pipe: ") + std::strerror(errno));
    }
    auto server =
        std::unique_ptr<SilentServer>(new SilentServer(listener, pipe_ends[0], pipe_ends[1], std::move(socket)));
    server->thread_ = std::thread([s = server.get()] { s->serve(); });
    return server;
}

SilentServer::SilentServer(int listener, int wake, int wake_writer, std::filesystem::path socket)
    : listener_(listener),
      wake_(wake),
      wake_writer_(wake_writer),
      socket_(std::move(socket)),
      server_("unix:" + socket_.string()) {}

void SilentServer::serve() {
    for (;;) {
        pollfd fds[2] = {{listener_, POLLIN, 0}, {wake_, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[1].revents) return;
        if (fds[0].revents & POLLIN) {
            int connection = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0) continue;
            std::lock_guard lock(mutex_);
            connections_.push_back(connection);
            ++accepted_;
        }
    }
}

void SilentServer::close() {
    if (closed_) return;
    closed_ = true;
    char byte = 0;
    (void)!write(wake_writer_, &byte, 1);
    thread_.join();
    for (int c : connections_) ::close(c);
    connections_.clear();
    ::close(listener_);
    ::close(wake_);
    ::close(wake_writer_);
    std::error_code ignored;
    std::filesystem::remove(socket_, ignored);
}

SilentServer::~SilentServer() { close(); }

std::chrono::milliseconds SilentServer::time_call(const std::function<void()>& call, std::chrono::seconds give_up) {
    return testing::time_call(call, give_up, [this] { close(); });
}

}  // namespace platform::audio::testing
