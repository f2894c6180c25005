#pragma once
// The one log writer: every session message goes to standard error as
// "[{:7.2}s] {}\n", stamped with the seconds since the process's first line.
#include <fmt/format.h>

#include <string>
#include <string_view>

#include "base/time.h"

namespace base {

// Formats one line for a stamp of `secs` seconds (no trailing newline removal:
// the message is written unchanged, then one newline).
std::string format_log_line(double secs, std::string_view message);

// Seconds from the log start to `at`; 0 when `at` is earlier. The start is
// fixed by the first call of this or log_line in the process.
double log_seconds(Instant at);

void log_line(std::string_view message);

// Any value with a display text (a formatter).
template <typename T>
    requires(!std::is_convertible_v<const T&, std::string_view>)
void log_line(const T& message) {
    log_line(std::string_view(fmt::format("{}", message)));
}

}  // namespace base
