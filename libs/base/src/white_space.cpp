/*
 * Finds white space in UTF-8 text by decoding one sequence at a time and testing its code point
 * against a fixed list. Trimming returns a view into the caller's text; removal copies every other
 * sequence whole. Bytes that do not form a complete sequence are stepped over one at a time and
 * never count as white space.
 */
#include "base/white_space.h"

#include <cstddef>
#include <cstdint>

namespace base {
namespace {

struct Decoded {
    char32_t code_point;
    std::size_t length;
};

// Decodes one UTF-8 sequence; a malformed byte decodes as itself (never
// white space) with length 1.
Decoded decode_at(std::string_view text, std::size_t pos) {
    auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
    std::uint8_t lead = byte(pos);
    std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
    if (length == 0 || pos + length > text.size()) return {0xFFFD, 1};
    if (length == 1) return {lead, 1};
    // The mask keeps the lead byte's payload bits, and each continuation byte adds six more. For
    // example, C2 A0 gives 0xC2 & (0x7F >> 2) = 0x02, then (0x02 << 6) | 0x20 = 0xA0, which is in
    // the white-space list.
    char32_t value = lead & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) {
        std::uint8_t next = byte(pos + i);
        if ((next & 0xC0) != 0x80) return {0xFFFD, 1};
        value = (value << 6) | (next & 0x3F);
    }
    return {value, length};
}

}  // namespace

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

std::string_view trim_white_space(std::string_view text) {
    // While `first` equals the size, no non-white sequence has been seen yet. If it never changes,
    // an empty or all-white input yields an empty view at the end.
    std::size_t first = text.size();
    std::size_t end = 0;
    for (std::size_t pos = 0; pos < text.size();) {
        Decoded d = decode_at(text, pos);
        if (!is_white_space(d.code_point)) {
            if (first == text.size()) first = pos;
            end = pos + d.length;
        }
        pos += d.length;
    }
    if (first == text.size()) return text.substr(text.size());
    return text.substr(first, end - first);
}

std::string remove_white_space(std::string_view text) {
    std::string kept;
    kept.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
        Decoded d = decode_at(text, pos);
        if (!is_white_space(d.code_point)) kept.append(text.substr(pos, d.length));
        pos += d.length;
    }
    return kept;
}

}  // namespace base
