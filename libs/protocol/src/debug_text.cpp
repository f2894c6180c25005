// The debug rendering's quoting of texts.
#include <fmt/format.h>

#include "protocol/decode_error.h"
#include "protocol/message.h"
#include "base/utf8.h"
#include "utf8.h"

namespace protocol {
namespace {

// Characters shown as \u{...}: controls, separators other than the space,
// invisible format characters, private use and non-characters.
bool is_printable(char32_t c) {
    // Control characters are shown escaped: C0 below the space, plus DEL and the C1 range.
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return false;
    if (c == 0xA0 || c == 0xAD || c == 0x1680 || (c >= 0x2000 && c <= 0x200F) || (c >= 0x2028 && c <= 0x202F) ||
        (c >= 0x205F && c <= 0x206F) || c == 0x3000 || c == 0xFEFF)
        return false;
    if ((c >= 0x600 && c <= 0x605) || c == 0x61C || c == 0x6DD || c == 0x70F || c == 0x180E) return false;
    // Covers the private use area of the basic plane and, through c >= 0xF0000, both supplementary
    // private use planes.
    if ((c >= 0xE000 && c <= 0xF8FF) || c >= 0xF0000) return false;
    // The mask catches the last two code points of every plane (U+FFFE, U+1FFFF, ...). The other
    // ranges are the noncharacter block and the interlinear annotation controls.
    if ((c & 0xFFFE) == 0xFFFE || (c >= 0xFDD0 && c <= 0xFDEF) || (c >= 0xFFF9 && c <= 0xFFFB)) return false;
    if (c >= 0xE0000 && c <= 0xE0FFF) return false;
    return true;
}

}  // namespace

// Reads one code point per step, with utf8::next moving pos past it. A sequence that does not
// decode stands as U+FFFD, so malformed bytes never reach the output raw.
std::string debug_quote(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t start = pos;
        const std::optional<char32_t> decoded = utf8::next(text, pos);
        const char32_t c = decoded.value_or(U'\uFFFD');
        switch (c) {
            case U'"': out += "\\\""; continue;
            case U'\\': out += "\\\\"; continue;
            case U'\t': out += "\\t"; continue;
            case U'\r': out += "\\r"; continue;
            case U'\n': out += "\\n"; continue;
            case U'\0': out += "\\0"; continue;
            default: break;
        }
        if (!is_printable(c)) {
            fmt::format_to(std::back_inserter(out), "\\u{{{:x}}}", static_cast<uint32_t>(c));
        } else if (decoded) {
            // Printable characters that decoded are copied as their original bytes.
            out.append(text.substr(start, pos - start));
        } else {
            // Only reached for undecodable input: U+FFFD counts as printable, so its UTF-8
            // encoding is written.
            base::append_utf8(out, c);
        }
    }
    out += '"';
    return out;
}

std::string debug_string(const DecodeError& error) { return fmt::format("DecodeError({})", debug_quote(error.text)); }

}  // namespace protocol
