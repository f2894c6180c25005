/*
 * Decodes one UTF-8 code point: the lead byte fixes the length, the payload bits and the smallest
 * legal value, each continuation byte adds six bits, and overlong, surrogate or out-of-range
 * results are refused; every refusal advances by one byte only.
 */
#include "utf8.h"

namespace protocol::utf8 {

std::optional<char32_t> next(std::string_view text, size_t& pos) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(pos);
    if (lead < 0x80) {
        ++pos;
        return lead;
    }
    size_t length = 0;
    char32_t code = 0;
    char32_t minimum = 0;
    if ((lead & 0xE0) == 0xC0) {
        length = 2, code = lead & 0x1F, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, code = lead & 0x0F, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, code = lead & 0x07, minimum = 0x10000;
    } else {
        ++pos;
        return std::nullopt;
    }
    if (pos + length > text.size()) {
        ++pos;
        return std::nullopt;
    }
    for (size_t i = 1; i < length; ++i) {
        const unsigned char c = byte(pos + i);
        if ((c & 0xC0) != 0x80) {
            ++pos;
            return std::nullopt;
        }
        // For C3 A9: code starts at 0x03, then (0x03 << 6) | 0x29 = 0xE9, which is above the 0x80
        // minimum, so U+00E9 is returned and pos advances by 2.
        code = (code << 6) | (c & 0x3F);
    }
    if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
        ++pos;
        return std::nullopt;
    }
    pos += length;
    return code;
}

}  // namespace protocol::utf8
