/*
 * Cuts a fixed-size UTF-16 field at `max_units` and then at its first zero unit, and decodes what
 * is left into UTF-8, pairing surrogates and replacing any lone one.
 */
#include "dxgi/utf16.h"

#include "base/utf8.h"

namespace capture {
namespace {

bool is_high(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool is_low(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

}  // namespace

std::string utf8_from_field(std::u16string_view units, size_t max_units) {
    units = units.substr(0, max_units);
    if (size_t zero = units.find(u'\0'); zero != std::u16string_view::npos) units = units.substr(0, zero);
    std::string out;
    for (size_t i = 0; i < units.size(); ++i) {
        char16_t u = units[i];
        if (is_high(u) && i + 1 < units.size() && is_low(units[i + 1])) {
            // E.g. D83D followed by DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600; the low
            // unit is consumed by the ++i below.
            base::append_utf8(out, 0x10000 + ((char32_t(u) - 0xD800) << 10) + (char32_t(units[i + 1]) - 0xDC00));
            ++i;
        } else if (is_high(u) || is_low(u)) {
            base::append_utf8(out, 0xFFFD);
        } else {
            base::append_utf8(out, u);
        }
    }
    return out;
}

}  // namespace capture
