#pragma once
// An IPv4 or IPv6 address with a UDP port, as the engine sees its peers.
// Plain bytes so that nothing socket-related leaks into the engine's headers.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

struct sockaddr;
struct sockaddr_storage;

namespace rtc {

struct SocketAddr {
    bool is_v6 = false;
    // IPv4 uses the first 4 bytes; the rest stay zero.
    std::array<uint8_t, 16> ip{};
    uint16_t port = 0;

    static SocketAddr v4(uint8_t a, uint8_t b, uint8_t c, uint8_t d, uint16_t port);
    // A numeric address ("192.0.2.1", "2001:db8::1"); host names are not resolved.
    static std::optional<SocketAddr> parse(std::string_view ip_text, uint16_t port);
    static std::optional<SocketAddr> from_sockaddr(const sockaddr* address);

    // Fills `out` and returns the length to pass to sendto/bind.
    unsigned to_sockaddr(sockaddr_storage& out) const;

    size_t ip_length() const { return is_v6 ? 16 : 4; }
    std::string ip_string() const;
    friend bool operator==(const SocketAddr&, const SocketAddr&) = default;
};

// "192.0.2.1:5000" or "[2001:db8::1]:5000".
std::string to_string(const SocketAddr& address);

}  // namespace rtc
