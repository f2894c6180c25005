#pragma once
// A byte string carried in control messages as a JSON string of two
// lowercase hexadecimal digits per byte, high nibble first.
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/decode_error.h"

namespace protocol {

struct Hex {
    std::vector<uint8_t> bytes;

    Hex() = default;
    explicit Hex(std::vector<uint8_t> b) : bytes(std::move(b)) {}
    Hex(std::initializer_list<uint8_t> b) : bytes(b) {}
    friend bool operator==(const Hex&, const Hex&) = default;
};

std::string write_hex(std::span<const uint8_t> bytes);
// "odd-length hex" for an odd number of characters (checked first), "invalid
// hex" for a character other than 0-9 and a-f.
std::expected<Hex, DecodeError> parse_hex(std::string_view text);

}  // namespace protocol
