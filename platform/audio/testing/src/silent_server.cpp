/*
 * A Unix-socket server that accepts connections and never answers them, so a client waiting on it
 * hangs. start binds the listener and runs serve on its own thread, which only accepts connections
 * and keeps them open until a byte arrives on the wake pipe. close wakes and joins that thread,
 * then closes every connection, all descriptors and the socket file. It runs once, from the
 * destructor or as time_call's release.
 */
#include "platform/audio/testing/silent_server.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>


#include "platform/audio/testing/timed_call.h"
#include "unix_listener.h"

namespace platform::audio::testing {

std::expected<std::unique_ptr<SilentServer>, std::string> SilentServer::start(std::filesystem::path socket) {
    auto listening = listen_on_unix_socket(socket);
    if (!listening) return std::unexpected(listening.error());
    auto server = std::unique_ptr<SilentServer>(
        new SilentServer(listening->listener, listening->wake, listening->wake_writer, std::move(socket)));
    // The thread holds a raw pointer; close, which the destructor calls, joins it before the
    // object goes away.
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
        // Any event on the wake pipe ends the thread; it is checked before accepting.
        if (fds[1].revents) return;
        if (fds[0].revents & POLLIN) {
            int connection = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            // A failed accept is skipped. Accepted connections are never read, so a client sees no
            // answer until close.
            if (connection < 0) continue;
            std::lock_guard lock(mutex_);
            connections_.push_back(connection);
            ++accepted_;
        }
    }
}

// closed_ makes any later call return at once. Joining before touching connections_ means the
// thread no longer uses it.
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
    // The release closes the server, so a client blocked on it sees its connection end.
    return testing::time_call(call, give_up, [this] { close(); });
}

}  // namespace platform::audio::testing
