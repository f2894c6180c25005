/*
 * Converts argument text to numbers with a strict decimal syntax: signs are handled here and every
 * remaining character is checked as a digit before from_chars runs, so text it would take only
 * partly, such as "12abc" or " 12", is refused whole. Empty text, bad characters and overflow each
 * get their own message, and parse_i64_in adds a closed-range check on top of parse_i64.
 */
#include "option_values.h"

#include <fmt/format.h>

#include <charconv>
#include <system_error>

namespace client {
namespace {

constexpr std::string_view kEmpty = "cannot parse integer from empty string";
constexpr std::string_view kInvalidDigit = "invalid digit found in string";

// True for empty text, so every caller rejects empty digits first.
bool all_digits(std::string_view text) {
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

}  // namespace

std::expected<int64_t, std::string> parse_i64(std::string_view text) {
    if (text.empty()) return std::unexpected(std::string(kEmpty));
    bool negative = text.front() == '-';
    // A lone "+" or "-" leaves no digits and is refused as an invalid digit.
    std::string_view digits = (text.front() == '+' || negative) ? text.substr(1) : text;
    if (digits.empty() || !all_digits(digits)) return std::unexpected(std::string(kInvalidDigit));
    // from_chars takes the minus sign itself, so the magnitude of the most
    // negative value is not an overflow.
    std::string_view number = negative ? text : digits;
    int64_t value = 0;
    // Example: "-9223372036854775808" is parsed with its sign and yields the most negative value,
    // while its magnitude alone would not fit.
    auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
    // Example: "9223372036854775808" gives "too large", and "-9223372036854775809" gives "too
    // small".
    if (error == std::errc::result_out_of_range)
        return std::unexpected(std::string(negative ? "number too small to fit in target type"
                                                    : "number too large to fit in target type"));
    if (error != std::errc() || end != number.data() + number.size())
        return std::unexpected(std::string(kInvalidDigit));
    return value;
}

std::expected<uint64_t, std::string> parse_u64(std::string_view text) {
    if (text.empty()) return std::unexpected(std::string(kEmpty));
    // No minus here: "-1" fails the digit check and reads as an invalid digit, not as an overflow.
    std::string_view digits = text.front() == '+' ? text.substr(1) : text;
    if (digits.empty() || !all_digits(digits)) return std::unexpected(std::string(kInvalidDigit));
    uint64_t value = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error == std::errc::result_out_of_range)
        return std::unexpected(std::string("number too large to fit in target type"));
    if (error != std::errc() || end != digits.data() + digits.size())
        return std::unexpected(std::string(kInvalidDigit));
    return value;
}

std::expected<double, std::string> parse_f64(std::string_view text) {
    // from_chars takes a '-' but no '+'.
    std::string_view number = text;
    // Only a single leading '+' is stripped, so "++1" and "+-1" keep theirs and fail in
    // from_chars; a lone "+" is also kept and fails.
    if (number.size() > 1 && number.front() == '+' && number[1] != '-' && number[1] != '+') number.remove_prefix(1);
    double value = 0.0;
    auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
    if (error == std::errc::result_out_of_range) return std::unexpected(std::string("number out of range"));
    // Catches empty text and trailing characters, for example "1.5x", where from_chars stops
    // before the end.
    if (number.empty() || error != std::errc() || end != number.data() + number.size())
        return std::unexpected(std::string("invalid float literal"));
    return value;
}

std::expected<int64_t, std::string> parse_i64_in(std::string_view text, int64_t min, int64_t max) {
    auto value = parse_i64(text);
    if (!value) return value;
    // Example: parse_i64_in("70000", 0, 65535) gives "70000 is not in 0..=65535"; errors from
    // parse_i64 pass through unchanged.
    if (*value < min || *value > max) return std::unexpected(fmt::format("{} is not in {}..={}", *value, min, max));
    return value;
}

}  // namespace client
