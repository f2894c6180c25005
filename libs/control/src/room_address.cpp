/*
 * Splits a typed room address into host and port after trimming white space around it. A bracketed
 * host ("[::1]:9000") or a text with exactly one colon ("room:9000") yields a port part. A text
 * with several colons and no brackets, such as "fe80::1", is kept whole as the host. A missing or
 * unparsable port leaves DEFAULT_CONTROL_PORT.
 */
#include "control/room_address.h"

#include <optional>

#include "white_space.h"

namespace control {
namespace {

// An optional "+", then digits only, at most 65535 (leading zeros allowed).
std::optional<std::uint16_t> parse_port(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint32_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
        // Checked after every digit, so a long digit run stops before overflowing. "65536" fails
        // on its last digit, and "0009000" gives 9000.
        if (value > 65535) return std::nullopt;
    }
    return static_cast<std::uint16_t>(value);
}

}  // namespace

RoomAddress parse_room_address(std::string_view typed) {
    std::string_view text = trim_white_space(typed);
    std::string_view host = text;
    std::optional<std::string_view> port_text;

    // Without a closing ']' the text falls to the colon rule, so "[::1" is handled as unbracketed.
    std::size_t close = text.starts_with('[') ? text.find(']', 1) : std::string_view::npos;
    if (close != std::string_view::npos) {
        host = text.substr(1, close - 1);
        // Anything after ']' other than ":port" is dropped: "[::1]x" gives host "::1" with the
        // default port.
        if (close + 1 < text.size() && text[close + 1] == ':') port_text = text.substr(close + 2);
    } else if (std::size_t colon = text.rfind(':'); colon != std::string_view::npos) {
        std::string_view before = text.substr(0, colon);
        // Another colon before the last one means a bare IPv6 address, so the whole text stays the
        // host.
        if (before.find(':') == std::string_view::npos) {
            host = before;
            port_text = text.substr(colon + 1);
        }
    }

    RoomAddress address{std::string(host), DEFAULT_CONTROL_PORT};
    if (port_text) {
        // A bad port such as "room:http" keeps host "room" and the default port instead of
        // failing.
        if (auto port = parse_port(*port_text)) address.port = *port;
    }
    return address;
}

}  // namespace control
