#include "base/log.h"

#include <cstdio>
#include <mutex>

namespace base {
namespace {

Instant log_start() {
    // Function-local static: set once, the first caller wins, racing callers wait.
    static const Instant start = now();
    return start;
}

// Never destroyed: threads still running at exit may log.
std::mutex& line_lock() {
    static std::mutex& lock = *new std::mutex;
    return lock;
}

}  // namespace

std::string format_log_line(double secs, std::string_view message) {
    return fmt::format("[{:7.2f}s] {}\n", secs, message);
}

double log_seconds(Instant at) {
    const Instant start = log_start();
    if (at < start) return 0.0;
    return seconds(at - start);
}

void log_line(std::string_view message) {
    const std::string line = format_log_line(log_seconds(now()), message);
    // One locked write so lines of different threads never mix. A write that
    // fails (closed pipe, no console) is dropped: logging never stops anything.
    const std::lock_guard hold(line_lock());
    (void)std::fwrite(line.data(), 1, line.size(), stderr);
    (void)std::fflush(stderr);
}

}  // namespace base
