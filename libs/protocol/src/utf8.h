#pragma once
// Walking UTF-8 text one code point at a time.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace protocol::utf8 {

// Decodes the code point at `pos` and moves past it. A malformed sequence
// (bad lead or continuation byte, overlong form, surrogate, beyond U+10FFFF)
// gives nothing and moves past its first byte only.
std::optional<char32_t> next(std::string_view text, size_t& pos);

}  // namespace protocol::utf8
