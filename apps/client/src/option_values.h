#pragma once
// Text-to-number conversions of the argument values: decimal only (no hex,
// octal or white space), each failure with its own reason.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace client {

// An optional '+' or '-', then decimal digits.
std::expected<int64_t, std::string> parse_i64(std::string_view text);
// An optional '+', then decimal digits.
std::expected<uint64_t, std::string> parse_u64(std::string_view text);
// An optional sign, then a decimal or exponent form, "inf", "infinity" or
// "nan" (any case).
std::expected<double, std::string> parse_f64(std::string_view text);
// parse_i64, then the closed range [min, max].
std::expected<int64_t, std::string> parse_i64_in(std::string_view text, int64_t min, int64_t max);

}  // namespace client
