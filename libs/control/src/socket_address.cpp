/*
 * Holds a socket address as a family, up to 16 address bytes, a port and an IPv6 scope id, and
 * converts it to and from text, system sockaddr structures and asio TCP endpoints. Address bytes
 * stay in network order throughout, and only the port is swapped to host order, by ntohs when read
 * from a sockaddr. IPv4 uses the first four bytes and IPv6 all sixteen. The family chooses between
 * the bare and the bracketed text form.
 */
#include "control/socket_address.h"

#include <arpa/inet.h>
#include <fmt/format.h>

#include <cstring>

namespace control {

SocketAddress SocketAddress::v4(std::array<std::uint8_t, 4> octets, std::uint16_t port) {
    SocketAddress address;
    // Only the first four bytes are written, and the port is taken as given in host order.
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
    // A nonzero scope id follows a percent sign, so fe80::1 with scope 3 gives "fe80::1%3".
    if (scope_id != 0) return fmt::format("{}%{}", text, scope_id);
    return text;
}

std::string to_string(const SocketAddress& address) {
    if (address.is_v4()) return fmt::format("{}:{}", address.ip_text(), address.port);
    // IPv6 text is bracketed so the port's colon is not read as part of the address, as in
    // "[::1]:1".
    return fmt::format("[{}]:{}", address.ip_text(), address.port);
}

}  // namespace control

#include <netinet/in.h>

#include "socket_address_internal.h"

namespace control {

std::optional<SocketAddress> from_sockaddr(const sockaddr* address, socklen_t length) {
    SocketAddress out;
    // The length check keeps a short buffer from being read as a whole sockaddr_in; any other
    // family, or a length that is too short, gives nullopt.
    if (address->sa_family == AF_INET && length >= sizeof(sockaddr_in)) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(address);
        out.family = SocketAddress::Family::V4;
        std::memcpy(out.bytes.data(), &v4->sin_addr, 4);
        out.port = ntohs(v4->sin_port);
        return out;
    }
    if (address->sa_family == AF_INET6 && length >= sizeof(sockaddr_in6)) {
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(address);
        out.family = SocketAddress::Family::V6;
        std::memcpy(out.bytes.data(), &v6->sin6_addr, 16);
        out.port = ntohs(v6->sin6_port);
        out.scope_id = v6->sin6_scope_id;
        return out;
    }
    return std::nullopt;
}

std::optional<SocketAddress> parse_ip_address(const std::string& text, std::uint16_t port) {
    SocketAddress out;
    out.port = port;
    // IPv4 is tried first, and family is switched to V6 only after that parse fails.
    if (::inet_pton(AF_INET, text.c_str(), out.bytes.data()) == 1) return out;
    out.family = SocketAddress::Family::V6;
    if (::inet_pton(AF_INET6, text.c_str(), out.bytes.data()) == 1) return out;
    return std::nullopt;
}

asio::ip::tcp::endpoint to_endpoint(const SocketAddress& address) {
    if (address.is_v4()) {
        asio::ip::address_v4::bytes_type b;
        std::memcpy(b.data(), address.bytes.data(), 4);
        return {asio::ip::address_v4(b), address.port};
    }
    asio::ip::address_v6::bytes_type b;
    std::memcpy(b.data(), address.bytes.data(), 16);
    return {asio::ip::address_v6(b, address.scope_id), address.port};
}

SocketAddress from_endpoint(const asio::ip::tcp::endpoint& endpoint) {
    // Dereferences without a check, relying on a TCP endpoint holding a full IPv4 or IPv6
    // sockaddr.
    return *from_sockaddr(endpoint.data(), static_cast<socklen_t>(endpoint.size()));
}

}  // namespace control
