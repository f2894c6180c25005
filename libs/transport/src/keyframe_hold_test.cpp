/*
 * Checks the 500 ms floor, a longer hold for a large keyframe, that tracks are held separately,
 * and that a zero rate falls back to 500 ms.
 */
#include "transport/keyframe_hold.h"

#include <gtest/gtest.h>

#include "transport/pacer.h"

namespace transport {
namespace {

using namespace std::chrono_literals;

TEST(KeyframeHold, RequestsSoonAfterAKeyframeAreHeldBack) {
    base::Instant t0{};
    KeyframeHold hold(2);
    EXPECT_TRUE(hold.should_report(0, t0));
    hold.keyframe_written(0, 20'000, t0, kPacingRateBps);
    EXPECT_FALSE(hold.should_report(0, t0 + 100ms));
    EXPECT_FALSE(hold.should_report(0, t0 + 499ms));
    // 20 kB at the pacing rate drains in 6.4 ms, so the floor holds until 500 ms.
    EXPECT_TRUE(hold.should_report(0, t0 + 600ms));
    EXPECT_TRUE(hold.should_report(1, t0 + 100ms));  // the other track is free
}

TEST(KeyframeHold, LargeKeyframesHoldForTheirPacingTime) {
    base::Instant t0{};
    KeyframeHold hold(1);
    // 2.5 MB at 25 Mbit/s take 800 ms, plus 10 ms.
    hold.keyframe_written(0, 2'500'000, t0, kPacingRateBps);
    EXPECT_FALSE(hold.should_report(0, t0 + 809ms));
    EXPECT_TRUE(hold.should_report(0, t0 + 810ms));
    // Rewrites track 0's hold to end at t0 + 500 ms; the end itself is reported.
    hold.keyframe_written(0, 2'500'000, t0, 0);  // no rate: 500 ms
    EXPECT_TRUE(hold.should_report(0, t0 + 500ms));
}

}  // namespace
}  // namespace transport
