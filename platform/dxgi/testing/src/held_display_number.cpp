#include "platform/dxgi/testing/held_display_number.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>

namespace platform::dxgi::testing {

std::unique_ptr<HeldDisplayNumber> HeldDisplayNumber::take(const std::string& display) {
    // The abstract address X servers on Linux listen on first: bound and not
    // listening, it is taken for servers and refuses clients.
    const std::string name = "/tmp/.X11-unix/X" + display.substr(display.find(':') + 1);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (name.size() + 1 > sizeof(address.sun_path)) return nullptr;
    std::memcpy(address.sun_path + 1, name.data(), name.size());
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return nullptr;
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    if (bind(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
        close(fd);
        return nullptr;
    }
    return std::unique_ptr<HeldDisplayNumber>(new HeldDisplayNumber(fd));
}

HeldDisplayNumber::~HeldDisplayNumber() { close(socket_); }

}  // namespace platform::dxgi::testing
