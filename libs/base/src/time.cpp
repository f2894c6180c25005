#include "base/time.h"

#include <chrono>
#include <thread>

namespace base {

FileTime filetime_from_unix(int64_t secs, int64_t nanos) {
    const int64_t ticks = (secs + static_cast<int64_t>(kFileTimeUnixEpochSeconds)) * 10'000'000 + nanos / 100;
    return FileTime{ticks < 0 ? 0 : static_cast<uint64_t>(ticks)};
}

FileTime now_filetime() {
    // The standard library reads the system's finest wall clock
    // (GetSystemTimePreciseAsFileTime on Windows, CLOCK_REALTIME on Linux).
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    const auto secs = std::chrono::floor<std::chrono::seconds>(since_epoch);
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch - secs);
    return filetime_from_unix(secs.count(), nanos.count());
}

namespace {

class SystemClock final : public Clock {
public:
    Instant now() const override { return base::now(); }
    FileTime file_time() const override { return now_filetime(); }
    void sleep_until(Instant deadline) override { std::this_thread::sleep_until(deadline); }
};

}  // namespace

Clock& system_clock() {
    // Never destroyed: threads still running at exit may read it.
    static SystemClock* const clock = new SystemClock();
    return *clock;
}

}  // namespace base
