#pragma once
// Text from bytes the system hands over that need not be UTF-8.
#include <string>
#include <string_view>

namespace base {

// The bytes as UTF-8, each ill-formed sequence (its maximal valid prefix, or
// one byte) replaced by U+FFFD.
std::string from_utf8_lossy(std::string_view bytes);

// Appends one code point (at most U+10FFFF) as UTF-8.
void append_utf8(std::string& out, char32_t c);

}  // namespace base
