#pragma once
// Full Unicode lower-case mapping of UTF-8 text (not per byte, not by locale).
#include <string>
#include <string_view>

namespace client {

std::string unicode_lower(std::string_view text);

}  // namespace client
