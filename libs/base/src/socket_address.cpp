#include "base/socket_address.h"

#include <fmt/format.h>

#include <cstring>

namespace base {
namespace {

// Dotted decimal: exactly four parts of 0 to 255, no leading zeros.
bool parse_v4(std::string_view text, std::uint8_t* out) {
    int parts = 0;
    unsigned value = 0;
    bool in_part = false;
    std::array<std::uint8_t, 4> bytes{};
    for (char c : text) {
        if (c >= '0' && c <= '9') {
            // A part that began with 0 cannot take another digit: "0" is accepted, but "01" and
            // "00" are not.
            if (in_part && value == 0) return false;
            value = value * 10 + static_cast<unsigned>(c - '0');
            if (value > 255) return false;
            if (!in_part) {
                if (++parts > 4) return false;
                in_part = true;
            }
            bytes[parts - 1] = static_cast<std::uint8_t>(value);
        } else if (c == '.' && in_part) {
            if (parts == 4) return false;
            in_part = false;
            value = 0;
        } else {
            return false;
        }
    }
    // Rejects fewer than four parts, a trailing dot as in "1.2.3.", and an empty text, which has
    // zero parts.
    if (parts < 4 || !in_part) return false;
    std::memcpy(out, bytes.data(), 4);
    return true;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Groups of up to four hex digits, one "::" at most, an IPv4 tail allowed.
bool parse_v6(std::string_view text, std::uint8_t* out) {
    std::array<std::uint8_t, 16> bytes{};
    std::size_t at = 0;  // next byte to fill
    std::optional<std::size_t> gap;
    std::size_t i = 0;
    if (text.empty()) return false;
    // A leading colon must be the first half of "::"; i stays on the second colon, so the loop
    // records it as the gap at byte 0.
    if (text[0] == ':') {
        if (text.size() < 2 || text[1] != ':') return false;
        i = 1;
    }
    std::size_t group_start = i;
    int digits = 0;
    unsigned value = 0;
    while (i < text.size()) {
        const char c = text[i++];
        if (int digit = hex_value(c); digit >= 0) {
            if (digits == 4) return false;
            value = value << 4 | static_cast<unsigned>(digit);
            ++digits;
            continue;
        }
        if (c == ':') {
            group_start = i;
            // A colon with no digits before it is the second colon of "::"; gap holds the byte
            // offset where the zeros go, and a second "::" fails.
            if (digits == 0) {
                if (gap) return false;
                gap = at;
                continue;
            }
            if (i == text.size()) return false;
            // Each group takes two bytes, so a ninth group overflows the 16.
            if (at + 2 > 16) return false;
            bytes[at++] = static_cast<std::uint8_t>(value >> 8);
            bytes[at++] = static_cast<std::uint8_t>(value);
            digits = 0;
            value = 0;
            continue;
        }
        // At a dot, the digits read so far were decimal, not hex. The group's text is parsed again
        // from group_start as dotted decimal into the next four bytes. Those bytes must fit, and
        // the IPv4 part must run to the end of the text.
        if (c == '.' && at + 4 <= 16 && parse_v4(text.substr(group_start), &bytes[at])) {
            at += 4;
            digits = 0;
            break;
        }
        return false;
    }
    if (digits > 0) {
        if (at + 2 > 16) return false;
        bytes[at++] = static_cast<std::uint8_t>(value >> 8);
        bytes[at++] = static_cast<std::uint8_t>(value);
    }
    if (gap) {
        if (at == 16) return false;  // "::" must stand for at least one group
        // For "1::2", bytes hold 00 01 00 02 with gap 2 and at 4, so tail is 2. The 00 02 moves to
        // bytes 14 and 15, and bytes 2 to 13 are zeroed.
        const std::size_t tail = at - *gap;
        // From data(): with nothing after "::" the tail starts at the end.
        std::memmove(bytes.data() + 16 - tail, bytes.data() + *gap, tail);
        std::memset(bytes.data() + *gap, 0, 16 - tail - *gap);
        at = 16;
    }
    if (at != 16) return false;
    std::memcpy(out, bytes.data(), 16);
    return true;
}

std::string v4_text(const std::uint8_t* b) { return fmt::format("{}.{}.{}.{}", b[0], b[1], b[2], b[3]); }

// The longest run of two or more zero groups (the first of equals) becomes
// "::"; an IPv4-compatible or IPv4-mapped address ends in dotted decimal.
std::string v6_text(const std::array<std::uint8_t, 16>& ip) {
    std::array<unsigned, 8> words{};
    for (int i = 0; i < 8; ++i) words[i] = static_cast<unsigned>(ip[2 * i] << 8 | ip[2 * i + 1]);
    int best = -1, best_length = 0;
    for (int i = 0; i < 8;) {
        if (words[i] != 0) {
            ++i;
            continue;
        }
        int j = i;
        while (j < 8 && words[j] == 0) ++j;
        if (j - i > best_length) {
            best = i;
            best_length = j - i;
        }
        i = j;
    }
    // A single zero group is printed as "0", not as "::".
    if (best_length < 2) best = -1;

    std::string text;
    for (int i = 0; i < 8; ++i) {
        if (best >= 0 && i >= best && i < best + best_length) {
            if (i == best) text += ':';
            continue;
        }
        if (i != 0) text += ':';
        if (i == 6 && best == 0 && (best_length == 6 || (best_length == 5 && words[5] == 0xFFFF))) {
            text += v4_text(&ip[12]);
            return text;
        }
        text += fmt::format("{:x}", words[i]);
    }
    // A run that reaches the end needs a closing colon, which gives "1::", and "::" for all zeros.
    if (best >= 0 && best + best_length == 8) text += ':';
    return text;
}

}  // namespace

SocketAddress SocketAddress::v4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d, std::uint16_t port) {
    SocketAddress address;
    address.ip = {a, b, c, d};
    address.port = port;
    return address;
}

SocketAddress SocketAddress::v6(const std::array<std::uint8_t, 16>& ip, std::uint16_t port, std::uint32_t scope_id) {
    return SocketAddress{Family::V6, ip, port, scope_id};
}

std::optional<SocketAddress> SocketAddress::parse(std::string_view ip_text, std::uint16_t port) {
    SocketAddress address;
    address.port = port;
    if (parse_v4(ip_text, address.ip.data())) return address;
    address.family = Family::V6;
    if (parse_v6(ip_text, address.ip.data())) return address;
    return std::nullopt;
}

std::string SocketAddress::ip_text() const {
    if (is_v4()) return v4_text(ip.data());
    if (scope_id != 0) return fmt::format("{}%{}", v6_text(ip), scope_id);
    return v6_text(ip);
}

std::string to_string(const SocketAddress& address) {
    if (address.is_v4()) return fmt::format("{}:{}", address.ip_text(), address.port);
    return fmt::format("[{}]:{}", address.ip_text(), address.port);
}

std::string debug_string(const SocketAddress& address) { return to_string(address); }

}  // namespace base
