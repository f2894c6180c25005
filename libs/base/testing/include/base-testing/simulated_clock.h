#pragma once
// A clock on simulated time: it moves only when a test advances it or when
// the code under test sleeps, which jumps straight to the deadline. The wall
// clock keeps its distance from the monotonic one, as a real one does.
#include <chrono>

#include "base/time.h"

namespace base {

class SimulatedClock final : public Clock {
public:
    // Far from the epoch, so no "time since" underflows in a test.
    explicit SimulatedClock(Instant start = Instant{} + std::chrono::hours(1000),
                            FileTime wall_at_start = filetime_from_unix(1'700'000'000, 0))
        : now_(start), start_(start), wall_at_start_(wall_at_start) {}

    Instant now() const override { return now_; }
    FileTime file_time() const override {
        const auto ticks = std::chrono::duration_cast<std::chrono::duration<int64_t, std::ratio<1, 10'000'000>>>(
                               now_ - start_)
                               .count();
        return FileTime{wall_at_start_.ticks + static_cast<uint64_t>(ticks)};
    }
    void sleep_until(Instant deadline) override {
        if (deadline > now_) now_ = deadline;
    }

    void advance(Duration by) { now_ += by; }

private:
    Instant now_;
    Instant start_;
    FileTime wall_at_start_;
};

}  // namespace base
