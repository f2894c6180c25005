/*
 * Opens a listening Unix stream socket at a path, plus a pipe, and returns the three descriptors,
 * or an error text naming the step that failed. Every descriptor is made close-on-exec.
 */
#include "unix_listener.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform::audio::testing {

std::expected<UnixListener, std::string> listen_on_unix_socket(const std::filesystem::path& socket) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = socket.string();
    // The path and its terminating NUL must both fit in sun_path, so a path of exactly sizeof
    // sun_path bytes is refused.
    if (path.size() >= sizeof address.sun_path) return std::unexpected("socket path too long: " + path);
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener < 0) return std::unexpected(std::string("socket: ") + std::strerror(errno));
    if (bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || listen(listener, 64) != 0) {
        // The error text is built before close, since close may overwrite errno.
        std::string text = std::string("bind/listen: ") + std::strerror(errno);
        ::close(listener);
        return std::unexpected(text);
    }
    int pipe_ends[2];
    if (pipe2(pipe_ends, O_CLOEXEC) != 0) {
        ::close(listener);
        return std::unexpected(std::string("pipe: ") + std::strerror(errno));
    }
    // pipe_ends[0] is the read end, which becomes wake. pipe_ends[1] becomes wake_writer.
    return UnixListener{listener, pipe_ends[0], pipe_ends[1]};
}

}  // namespace platform::audio::testing
