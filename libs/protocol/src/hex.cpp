/*
 * Converts between byte strings and lowercase hexadecimal text, two digits per byte and high
 * nibble first, refusing odd lengths and any character outside 0-9 and a-f.
 */
#include "protocol/hex.h"

namespace protocol {
namespace {

// Returns a digit's value from 0 to 15, or -1 for any other character, which parse_hex reports as
// invalid hex.
int nibble(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;  // upper-case digits are refused too
}

}  // namespace

std::string write_hex(std::span<const uint8_t> bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (uint8_t b : bytes) {
        out += kDigits[b >> 4];
        out += kDigits[b & 0xF];
    }
    return out;
}

std::expected<Hex, DecodeError> parse_hex(std::string_view text) {
    if (text.size() % 2 != 0) return std::unexpected(DecodeError{"odd-length hex"});
    Hex hex;
    hex.bytes.reserve(text.size() / 2);
    for (size_t i = 0; i < text.size(); i += 2) {
        const int high = nibble(text[i]);
        const int low = nibble(text[i + 1]);
        if (high < 0 || low < 0) return std::unexpected(DecodeError{"invalid hex"});
        // Each pair becomes one byte, so "a5" gives 10 << 4 | 5 = 0xA5.
        hex.bytes.push_back(static_cast<uint8_t>(high << 4 | low));
    }
    return hex;
}

}  // namespace protocol
