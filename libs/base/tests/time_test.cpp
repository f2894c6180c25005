/*
 * Checks FileTime conversion from Unix time and that now_filetime reads the system's real-time
 * clock. It also checks that the system clock sleeps to a deadline, and that SimulatedClock moves
 * only when slept or advanced while its wall time follows.
 */
#include "base/time.h"

#include <time.h>

#include <chrono>

#include "base-testing/simulated_clock.h"

#include <gtest/gtest.h>

TEST(FileTime, UnixEpochAndHalves) {
    EXPECT_EQ(base::filetime_from_unix(0, 0).ticks, 116444736000000000ULL);
    // 250 ns is 2.5 ticks of 100 ns, which truncates to 2, added to the 10,000,000 ticks for the
    // one second.
    const auto t = base::filetime_from_unix(1, 250);
    EXPECT_EQ(t.ticks, 116444736000000000ULL + 10'000'000 + 2);
    // high() and low() are the upper and lower 32 bits of ticks.
    EXPECT_EQ((uint64_t{t.high()} << 32) | t.low(), t.ticks);
    EXPECT_GT(base::now_filetime().ticks, 133'000'000'000'000'000ULL);  // after 2022
}

// The system's wall clock in 100 ns units since 1601, read directly.
uint64_t realtime_ticks() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return base::filetime_from_unix(ts.tv_sec, ts.tv_nsec).ticks;
}

TEST(FileTime, NowIsTheSystemsWallClockToTheTick) {
    for (int i = 0; i < 100; ++i) {
        const uint64_t before = realtime_ticks();
        // Reading between two direct reads, 100 times, bounds now_filetime by the system clock on
        // both sides.
        const uint64_t now = base::now_filetime().ticks;
        const uint64_t after = realtime_ticks();
        ASSERT_LE(before, now);
        ASSERT_LE(now, after);
    }
}

TEST(SystemClock, ReadsBothTimesAndSleepsToTheDeadline) {
    base::Clock& clock = base::system_clock();
    const base::FileTime wall_before = base::now_filetime();
    const base::Instant start = clock.now();
    clock.sleep_until(start + std::chrono::milliseconds(20));
    EXPECT_GE(clock.now() - start, std::chrono::milliseconds(20));
    EXPECT_GE(clock.file_time(), wall_before);
    clock.sleep_until(start);  // passed: returns at once
}

TEST(SimulatedClock, MovesOnlyWhenAdvancedOrSleptAndKeepsTheWallClockInStep) {
    base::SimulatedClock clock;
    const base::Instant start = clock.now();
    const base::FileTime wall = clock.file_time();
    clock.sleep_until(start + std::chrono::milliseconds(1500));
    clock.sleep_until(start);  // never backwards
    EXPECT_EQ(clock.now() - start, std::chrono::milliseconds(1500));
    clock.advance(std::chrono::milliseconds(500));
    EXPECT_EQ(clock.now() - start, std::chrono::seconds(2));
    // Two seconds of simulated time is 20,000,000 ticks of 100 ns on the wall clock.
    EXPECT_EQ(clock.file_time().ticks - wall.ticks, 20'000'000u);
}
