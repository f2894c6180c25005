#pragma once
// An IPv4 or IPv6 address with a port: the room's address as the TCP
// connection reached it.
#include <array>
#include <cstdint>
#include <string>

namespace control {

struct SocketAddress {
    enum class Family { V4, V6 };

    Family family = Family::V4;
    std::array<std::uint8_t, 16> bytes{};  // the first 4 for IPv4, network order
    std::uint16_t port = 0;
    std::uint32_t scope_id = 0;  // IPv6 only

    static SocketAddress v4(std::array<std::uint8_t, 4> octets, std::uint16_t port);

    bool is_v4() const { return family == Family::V4; }
    // "192.0.2.10" or "fe80::1" (with "%<scope>" when it has one).
    std::string ip_text() const;

    friend bool operator==(const SocketAddress&, const SocketAddress&) = default;
};

// "192.0.2.10:47800" or "[fe80::1]:47800".
std::string to_string(const SocketAddress& address);
inline std::string debug_string(const SocketAddress& address) { return to_string(address); }

}  // namespace control
