#pragma once
// Unicode White_Space handling for what the person types (room text, code).
#include <string>
#include <string_view>

namespace base {

bool is_white_space(char32_t c);
// Removes white space from both ends; nothing inside is touched.
std::string_view trim_white_space(std::string_view text);
// Removes every white-space character, keeping the rest in order.
std::string remove_white_space(std::string_view text);

}  // namespace base
