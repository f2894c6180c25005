/*
 * Converts base::SocketAddress to and from the system's sockaddr_in and sockaddr_in6 layouts. IPv6
 * keeps its scope id in both directions, and IPv4 uses the first four bytes of the ip array.
 * to_sockaddr returns the length the socket calls need. from_sockaddr accepts only a length that
 * covers the whole structure of its family.
 */
#include "platform/winsock/socket_address.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

namespace platform::winsock {

unsigned to_sockaddr(const base::SocketAddress& address, sockaddr_storage& out) {
    // Every byte past the returned length is zero, and so is any padding field.
    std::memset(&out, 0, sizeof out);
    if (address.is_v6()) {
        sockaddr_in6 in6{};
        in6.sin6_family = AF_INET6;
        in6.sin6_port = htons(address.port);
        std::memcpy(&in6.sin6_addr, address.ip.data(), 16);
        in6.sin6_scope_id = address.scope_id;
        std::memcpy(&out, &in6, sizeof in6);
        return sizeof in6;
    }
    sockaddr_in in{};
    in.sin_family = AF_INET;
    in.sin_port = htons(address.port);
    std::memcpy(&in.sin_addr, address.ip.data(), 4);
    std::memcpy(&out, &in, sizeof in);
    return sizeof in;
}

std::optional<base::SocketAddress> from_sockaddr(const sockaddr* address, std::size_t length) {
    if (address == nullptr || length < sizeof(sa_family_t)) return std::nullopt;
    sa_family_t family;
    // The family is copied out byte by byte from its offset, so a buffer no longer than
    // sa_family_t is read without going past its end.
    std::memcpy(&family, reinterpret_cast<const char*>(address) + offsetof(sockaddr, sa_family), sizeof family);
    // A buffer one byte short of sizeof(sockaddr_in) is refused, and so is any family other than
    // these two.
    if (family == AF_INET && length >= sizeof(sockaddr_in)) {
        sockaddr_in in;
        std::memcpy(&in, address, sizeof in);
        base::SocketAddress result;
        std::memcpy(result.ip.data(), &in.sin_addr, 4);
        result.port = ntohs(in.sin_port);
        return result;
    }
    if (family == AF_INET6 && length >= sizeof(sockaddr_in6)) {
        sockaddr_in6 in6;
        std::memcpy(&in6, address, sizeof in6);
        std::array<std::uint8_t, 16> ip;
        std::memcpy(ip.data(), &in6.sin6_addr, 16);
        // sin6_flowinfo is not carried over.
        return base::SocketAddress::v6(ip, ntohs(in6.sin6_port), in6.sin6_scope_id);
    }
    return std::nullopt;
}

}  // namespace platform::winsock
