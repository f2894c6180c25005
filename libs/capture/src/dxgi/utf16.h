#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace capture {

// The UTF-8 form of a fixed-size UTF-16 name field: at most `max_units`
// units, ending at the first zero unit; an unpaired surrogate becomes U+FFFD.
std::string utf8_from_field(std::u16string_view units, size_t max_units);

}  // namespace capture
