#include "unicode_lower.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace client {

std::string unicode_lower(std::string_view text) {
    auto s = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    // The root locale: the language-neutral mapping (no Turkish dotless i).
    s.toLower(icu::Locale::getRoot());
    std::string out;
    s.toUTF8String(out);
    return out;
}

}  // namespace client
