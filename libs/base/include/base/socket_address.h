#pragma once
// An IPv4 or IPv6 address with a port: the room's address as the control
// connection reached it, and the media session's ends. Plain bytes with
// their text form; the system's socket addresses are made where the
// system is called.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error_format.h"

namespace base {

struct SocketAddress {
    enum class Family { V4, V6 };

    Family family = Family::V4;
    // Network order; IPv4 uses the first 4 bytes and the rest stay zero.
    std::array<std::uint8_t, 16> ip{};
    std::uint16_t port = 0;
    // The IPv6 zone (interface index); 0 for none.
    std::uint32_t scope_id = 0;

    static SocketAddress v4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d, std::uint16_t port);
    static SocketAddress v6(const std::array<std::uint8_t, 16>& ip, std::uint16_t port, std::uint32_t scope_id = 0);
    // A numeric address in the usual notations ("192.0.2.1", "2001:db8::1",
    // "::ffff:192.0.2.1"); no host names, no zone, no port.
    static std::optional<SocketAddress> parse(std::string_view ip_text, std::uint16_t port);

    bool is_v4() const { return family == Family::V4; }
    bool is_v6() const { return family == Family::V6; }
    std::size_t ip_length() const { return is_v6() ? 16 : 4; }
    // "192.0.2.10", or "fe80::1" with "%<scope>" when it has one; IPv6 in
    // its shortest form, lower case.
    std::string ip_text() const;

    friend bool operator==(const SocketAddress&, const SocketAddress&) = default;
};

// "192.0.2.10:47800" or "[fe80::1]:47800".
std::string to_string(const SocketAddress& address);
std::string debug_string(const SocketAddress& address);

}  // namespace base

LUMASPIRE_FORMAT_AS_DISPLAY(base::SocketAddress);
