#include "speed_guard.h"

#include <gtest/gtest.h>

#include <vector>

namespace vp8 {
namespace {

struct Frame {
    int64_t start_ms;
    size_t bytes;
    int quantizer;
};

// 15 fps frames of a given size and quantizer, `count` of them from `from_ms`.
std::vector<Frame> frames(int64_t from_ms, int count, size_t bytes, int quantizer) {
    std::vector<Frame> out;
    for (int i = 0; i < count; ++i) out.push_back({from_ms + i * 1000 / 15, bytes, quantizer});
    return out;
}

// When the guard first reports overspending, by frame index; -1 for never.
int first_overspent(const std::vector<Frame>& run, unsigned target_kbps = 1000) {
    SpeedGuard guard;
    for (size_t i = 0; i < run.size(); ++i) {
        if (guard.overspent(run[i].start_ms, run[i].bytes, run[i].quantizer, 56, target_kbps)) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

TEST(SpeedGuard, OnlyASecondOverTheTargetAtTheHighestQuantizerCounts) {
    // 1000 kbps at 15 fps is 8333 bytes a frame.
    EXPECT_EQ(first_overspent(frames(0, 40, 25'000, 56)), 15);     // a second's worth, three times over
    EXPECT_EQ(first_overspent(frames(0, 40, 9'000, 56)), -1);      // within 15 %
    EXPECT_EQ(first_overspent(frames(0, 40, 25'000, 40)), -1);     // rate control has room left
    EXPECT_EQ(first_overspent(frames(0, 10, 25'000, 56)), -1);     // under a second
    EXPECT_EQ(first_overspent(frames(0, 40, 25'000, -1)), -1);     // no quantizer known

    // A frame below the highest quantizer starts the second again.
    auto broken = frames(0, 10, 25'000, 56);
    broken.push_back({10 * 1000 / 15, 25'000, 30});
    for (const Frame& f : frames(11 * 1000 / 15, 20, 25'000, 56)) broken.push_back(f);
    EXPECT_EQ(first_overspent(broken), 11 + 15);

    // A still screen: frames a second apart, each within a second's budget.
    EXPECT_EQ(first_overspent({{0, 100'000, 56}, {1000, 100'000, 56}, {2000, 100'000, 56}}), -1);
    EXPECT_EQ(first_overspent({{0, 200'000, 56}, {1000, 200'000, 56}, {2000, 200'000, 56}}), 1);
}

}  // namespace
}  // namespace vp8
