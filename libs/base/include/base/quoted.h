#pragma once
// Text in double quotes for the debug renderings of errors: quotes and
// backslashes escaped, a line break as \n.
#include <string>
#include <string_view>

namespace base {

std::string quoted(std::string_view text);

}  // namespace base
