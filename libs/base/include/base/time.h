#pragma once
// The two clocks of the client: a monotonic Instant for every wait and
// interval, and FileTime (100 ns units since 1 January 1601 UTC) for capture
// times handed to the media session.
#include <chrono>
#include <cstdint>

namespace base {

using Clock = std::chrono::steady_clock;
using Instant = Clock::time_point;
using Duration = Clock::duration;

inline Instant now() { return Clock::now(); }

// 100 ns ticks since 1601-01-01 UTC, as Windows counts them.
struct FileTime {
    uint64_t ticks = 0;

    uint32_t low() const { return static_cast<uint32_t>(ticks); }
    uint32_t high() const { return static_cast<uint32_t>(ticks >> 32); }
    friend auto operator<=>(const FileTime&, const FileTime&) = default;
};

// Seconds between 1601-01-01 and 1970-01-01.
inline constexpr uint64_t kFileTimeUnixEpochSeconds = 11644473600ULL;

FileTime filetime_from_unix(int64_t seconds, int64_t nanoseconds);
FileTime now_filetime();

// Seconds as a double, for log stamps and rates.
inline double seconds(Duration d) { return std::chrono::duration<double>(d).count(); }

}  // namespace base
