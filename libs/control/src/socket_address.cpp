#include "control/socket_address.h"

#include <arpa/inet.h>
#include <fmt/format.h>

#include <cstring>

namespace control {

SocketAddress SocketAddress::v4(std::array<std::uint8_t, 4> octets, std::uint16_t port) {
    SocketAddress address;
    std::memcpy(address.bytes.data(), octets.data(), 4);
    address.port = port;
    return address;
}

std::string SocketAddress::ip_text() const {
    char text[INET6_ADDRSTRLEN] = {};
    if (is_v4()) {
        ::inet_ntop(AF_INET, bytes.data(), text, sizeof text);
        return text;
    }
    ::inet_ntop(AF_INET6, bytes.data(), text, sizeof text);
    if (scope_id != 0) return fmt::format("{}%{}", text, scope_id);
    return text;
}

std::string to_string(const SocketAddress& address) {
    if (address.is_v4()) return fmt::format("{}:{}", address.ip_text(), address.port);
    return fmt::format("[{}]:{}", address.ip_text(), address.port);
}

}  // namespace control
