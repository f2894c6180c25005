#pragma once
// Gives an error type whose to_string(const E&) is found by lookup a
// fmt::formatter that prints its display text:
//   LUMASPIRE_FORMAT_AS_DISPLAY(control::ControlError);
// Use at global namespace scope, after the type and its to_string.
#include <fmt/format.h>

#include <string_view>

#define LUMASPIRE_FORMAT_AS_DISPLAY(Type)                                             \
    template <>                                                                       \
    struct fmt::formatter<Type> : fmt::formatter<std::string_view> {                  \
        auto format(const Type& value, fmt::format_context& ctx) const {              \
            return fmt::formatter<std::string_view>::format(to_string(value), ctx);   \
        }                                                                             \
    }
