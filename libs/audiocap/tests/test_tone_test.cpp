// The test tone's samples and pace, on a simulated clock.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "audiocap/test_tone.h"
#include "base-testing/simulated_clock.h"

namespace audiocap {
namespace {

using namespace std::chrono_literals;

TEST(TestTone, ChunksAreDueEvery20MsFromCreation) {
    base::SimulatedClock clock;
    TestTone tone(clock);
    std::vector<float> out(1920);
    clock.advance(19ms);
    EXPECT_FALSE(tone.next_chunk(out));
    clock.advance(1ms);
    auto first = tone.next_chunk(out);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->ticks, clock.file_time().ticks - 200'000);
    EXPECT_EQ(out[0], 0.0f);
    EXPECT_EQ(out[1], 0.0f);
    EXPECT_FALSE(tone.next_chunk(out));

    // 100 ms in: chunks 1 to 4 are overdue and come one per call.
    clock.advance(80ms);
    int got = 0;
    while (tone.next_chunk(out)) ++got;
    EXPECT_EQ(got, 4);
    EXPECT_EQ(tone.count(), 5u);
}

TEST(TestTone, WrongLengthsReturnNothingAndDoNotAdvance) {
    base::SimulatedClock clock;
    TestTone tone(clock);
    clock.advance(1s);
    for (size_t n : {0u, 1919u, 1921u, 3840u}) {
        std::vector<float> out(n);
        EXPECT_FALSE(tone.next_chunk(out)) << n;
    }
    EXPECT_EQ(tone.count(), 0u);
}

TEST(TestTone, SamplesFollowTheStatedComputation) {
    base::SimulatedClock clock;
    TestTone tone(clock);
    std::vector<float> a(1920), b(1920);
    clock.advance(40ms);
    ASSERT_TRUE(tone.next_chunk(a));
    ASSERT_TRUE(tone.next_chunk(b));
    struct Case {
        uint64_t frame;
        float left;
        float right;
    };
    auto exact = [](uint64_t i, float f) {
        return std::sin(static_cast<float>(i) / 48000.0f * f * 6.2831855f) * 0.5f;
    };
    // Frames 959 and 960 continue the same waves across the chunk boundary.
    for (Case c : {Case{1, exact(1, 440), exact(1, 660)}, Case{959, exact(959, 440), exact(959, 660)},
                   Case{960, exact(960, 440), exact(960, 660)}, Case{1919, exact(1919, 440), exact(1919, 660)}}) {
        const auto& chunk = c.frame < 960 ? a : b;
        const size_t f = c.frame % 960;
        EXPECT_EQ(chunk[2 * f], c.left) << c.frame;
        EXPECT_EQ(chunk[2 * f + 1], c.right) << c.frame;
    }
    // Half of full scale: a quarter period in (27 frames at 440 Hz, 18 at
    // 660 Hz) each channel is at its peak.
    EXPECT_NEAR(TestTone::left(27), 0.5f, 1e-3);
    EXPECT_NEAR(TestTone::right(18), 0.5f, 1e-3);
    // Past 2^24 frames the conversion of the frame number rounds: frames
    // 2^24 and 2^24 + 1 give the same value.
    EXPECT_EQ(TestTone::left((1ULL << 24) + 1), TestTone::left(1ULL << 24));
}

}  // namespace
}  // namespace audiocap
