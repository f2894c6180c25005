/*
 * Converts socket addresses between a compact value (raw IP bytes, a host-order port and an IPv6
 * flag) and text or sockaddr forms. Every conversion picks 4 or 16 address bytes from is_v6.
 */
#include "rtc/socket_addr.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>
#include <string>

namespace rtc {

SocketAddr SocketAddr::v4(uint8_t a, uint8_t b, uint8_t c, uint8_t d, uint16_t port) {
    SocketAddr address;
    address.ip[0] = a;
    address.ip[1] = b;
    address.ip[2] = c;
    address.ip[3] = d;
    address.port = port;
    return address;
}

std::optional<SocketAddr> SocketAddr::parse(std::string_view ip_text, uint16_t port) {
    // Text this long cannot be an address. Copying into a std::string gives inet_pton the NUL
    // terminator a string_view lacks.
    if (ip_text.size() >= INET6_ADDRSTRLEN) return std::nullopt;
    std::string text(ip_text);
    SocketAddr address;
    address.port = port;
    if (inet_pton(AF_INET, text.c_str(), address.ip.data()) == 1) return address;
    if (inet_pton(AF_INET6, text.c_str(), address.ip.data()) == 1) {
        address.is_v6 = true;
        return address;
    }
    return std::nullopt;
}

std::optional<SocketAddr> SocketAddr::from_sockaddr(const sockaddr* address) {
    if (address == nullptr) return std::nullopt;
    SocketAddr result;
    if (address->sa_family == AF_INET) {
        sockaddr_in in;
        // Copying into a local struct avoids reading the caller's buffer through a mistyped
        // pointer. The buffer must hold a full sockaddr_in here, or a full sockaddr_in6 below.
        std::memcpy(&in, address, sizeof in);
        std::memcpy(result.ip.data(), &in.sin_addr, 4);
        result.port = ntohs(in.sin_port);
        return result;
    }
    if (address->sa_family == AF_INET6) {
        sockaddr_in6 in6;
        std::memcpy(&in6, address, sizeof in6);
        result.is_v6 = true;
        std::memcpy(result.ip.data(), &in6.sin6_addr, 16);
        result.port = ntohs(in6.sin6_port);
        return result;
    }
    return std::nullopt;
}

unsigned SocketAddr::to_sockaddr(sockaddr_storage& out) const {
    // Zeroing the whole storage leaves the unused tail bytes defined. The returned size is the
    // address length that socket calls take.
    std::memset(&out, 0, sizeof out);
    if (is_v6) {
        sockaddr_in6 in6{};
        in6.sin6_family = AF_INET6;
        in6.sin6_port = htons(port);
        std::memcpy(&in6.sin6_addr, ip.data(), 16);
        std::memcpy(&out, &in6, sizeof in6);
        return sizeof in6;
    }
    sockaddr_in in{};
    in.sin_family = AF_INET;
    in.sin_port = htons(port);
    std::memcpy(&in.sin_addr, ip.data(), 4);
    std::memcpy(&out, &in, sizeof in);
    return sizeof in;
}

std::string SocketAddr::ip_string() const {
    char text[INET6_ADDRSTRLEN] = {};
    inet_ntop(is_v6 ? AF_INET6 : AF_INET, ip.data(), text, sizeof text);
    return text;
}

std::string to_string(const SocketAddr& address) {
    if (address.is_v6) return "[" + address.ip_string() + "]:" + std::to_string(address.port);
    return address.ip_string() + ":" + std::to_string(address.port);
}

}  // namespace rtc
