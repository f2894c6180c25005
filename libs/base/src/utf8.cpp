/*
 * Turns byte strings into UTF-8 by copying each well-formed sequence and replacing each ill-formed
 * one, and encodes single code points. well_formed_length checks one sequence at the front and
 * narrows the second byte's range to exclude overlong forms, surrogates and values past U+10FFFF.
 * from_utf8_lossy walks the input with it.
 */
#include "base/utf8.h"

#include <cstdint>

namespace base {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// The length of the well-formed sequence at the start of `bytes`, or 0 with
// `bad` set to the length of the ill-formed prefix to replace.
std::size_t well_formed_length(std::string_view bytes, std::size_t& bad) {
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(bytes[i]); };
    const std::uint8_t lead = byte(0);
    if (lead < 0x80) return 1;
    std::size_t length = 0;
    std::uint8_t low = 0x80, high = 0xBF;  // the range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;   // no overlong forms
        if (lead == 0xED) high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;   // no overlong forms
        if (lead == 0xF4) high = 0x8F;  // nothing past U+10FFFF
    } else {
        // Lone continuation bytes, C0, C1 and F5 to FF can start no sequence, so each is replaced
        // on its own.
        bad = 1;
        return 0;
    }
    for (std::size_t i = 1; i < length; ++i) {
        const std::uint8_t lo = i == 1 ? low : 0x80, hi = i == 1 ? high : 0xBF;
        if (i >= bytes.size() || byte(i) < lo || byte(i) > hi) {
            // bad counts the lead plus the continuation bytes that were valid. For example, E2 82
            // 41 replaces E2 82 with one U+FFFD, and the 41 is read again in the next round. A
            // sequence cut off by the end of the input counts the same way.
            bad = i;
            return 0;
        }
    }
    return length;
}

}  // namespace

std::string from_utf8_lossy(std::string_view bytes) {
    std::string text;
    text.reserve(bytes.size());
    while (!bytes.empty()) {
        std::size_t bad = 0;
        const std::size_t good = well_formed_length(bytes, bad);
        if (good > 0) {
            text.append(bytes.substr(0, good));
            bytes.remove_prefix(good);
        } else {
            text.append(kReplacement);
            // bad is always at least 1, so each round consumes input and the loop ends.
            bytes.remove_prefix(bad);
        }
    }
    return text;
}

void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

}  // namespace base
