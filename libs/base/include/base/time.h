#pragma once
// The two time scales of the client: a monotonic Instant for every wait and
// interval, and FileTime (100 ns units since 1 January 1601 UTC) for capture
// times handed to the media session; and the one Clock every part that reads
// the time or waits is given, so tests can run it on simulated time.
#include <chrono>
#include <cstdint>

namespace base {

using SteadyClock = std::chrono::steady_clock;
using Instant = SteadyClock::time_point;
using Duration = SteadyClock::duration;

inline Instant now() { return SteadyClock::now(); }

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

// Where a part reads both times and waits. The system's is the steady clock,
// the real wall clock and a real sleep; tests pass a simulated one.
class Clock {
public:
    virtual ~Clock() = default;
    virtual Instant now() const = 0;
    // GetSystemTimePreciseAsFileTime.
    virtual FileTime file_time() const = 0;
    // Returns at once when the deadline has passed.
    virtual void sleep_until(Instant deadline) = 0;
};

// The system's clock; it holds no state.
Clock& system_clock();

// Seconds as a double, for log stamps and rates.
inline double seconds(Duration d) { return std::chrono::duration<double>(d).count(); }

}  // namespace base
