/*
 * Drives RefreshPolicy through timelines of frame changes, keyframes and checks, pinning when a
 * refresh becomes due. It becomes due 1.5 s after the picture stops changing, 3 s after a keyframe
 * while quiet, and 30 s after a keyframe when changes never stop. A fresh policy is never due.
 * Changed rectangles are summed and weighed against 1 % of the frame.
 */
#include "adapt/refresh_policy.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

namespace adapt {
namespace {

const base::Instant kStart{};

// Turns fractional seconds into an Instant offset from the default one; duration_cast truncates
// toward zero.
base::Instant at(double seconds) {
    return kStart + std::chrono::duration_cast<base::Duration>(std::chrono::duration<double>(seconds));
}

constexpr uint32_t kW = 1920, kH = 1080;
// 960x540 covers a quarter of a 1920x1080 frame, far past the 1 % threshold.
const std::vector<media::Rect> kBigChange{{0, 0, 960, 540}};

// A timeline: what happens at each time, and whether a refresh is then due.
struct Step {
    double t;
    enum { Check, Change, Keyframe } what;
    bool due = false;
};

// Each timeline gets a fresh policy. Only Check rows compare, and their due defaults to false.
void run(const std::vector<Step>& steps) {
    RefreshPolicy policy;
    for (const auto& s : steps) {
        if (s.what == Step::Change) policy.note_frame_changes(at(s.t), kBigChange, kW, kH);
        if (s.what == Step::Keyframe) policy.note_keyframe(at(s.t));
        if (s.what == Step::Check) {
            EXPECT_EQ(policy.due(at(s.t)), s.due) << "t=" << s.t;
        }
    }
}

TEST(RefreshPolicy, FreshPolicyIsNeverDue) {
    run({{0, Step::Check, false}, {100, Step::Check, false}, {100000, Step::Check, false}});
}

TEST(RefreshPolicy, DueOnceThePictureSettles) {
    run({{0, Step::Change},
         {0, Step::Check, false},
         {1.49, Step::Check, false},
         {1.5, Step::Check, true},
         {1.6, Step::Keyframe},
         {1.7, Step::Check, false},
         {4.59, Step::Check, false},
         {4.6, Step::Check, true}});
}

TEST(RefreshPolicy, QuietPictureRepeatsEveryThreeSeconds) {
    run({{10, Step::Keyframe},
         {12.9, Step::Check, false},
         {13, Step::Check, true},
         {13, Step::Keyframe},
         {15.9, Step::Check, false},
         {16, Step::Check, true}});
}

TEST(RefreshPolicy, BusyPictureGetsThePeriodOnly) {
    std::vector<Step> steps{{10, Step::Keyframe}};
    // Changes every 0.5 s never let the picture settle, so the checks turn true only from 40 s, 30
    // s after the keyframe at 10.
    for (double t = 20; t <= 45; t += 0.5) {
        steps.push_back({t, Step::Change});
        steps.push_back({t, Step::Check, t >= 40});
    }
    run(steps);
}

// The change at 2.4 s moves the settle point from 2.5 s to 3.9 s, even though the keyframe is
// already 3.5 s old at the 3.5 s check.
TEST(RefreshPolicy, NewChangeRestartsTheWait) {
    run({{0, Step::Keyframe},
         {1, Step::Change},
         {2, Step::Check, false},
         {2.4, Step::Change},
         {3.5, Step::Check, false},
         {3.9, Step::Check, true}});
}

TEST(RefreshPolicy, InstantsInTheFutureCountAsNoTime) {
    RefreshPolicy policy;
    policy.note_keyframe(at(10));
    EXPECT_FALSE(policy.due(at(5)));
}

// Exactly 1 % of the frame is not a change; one pixel more is. The sizes
// include ones where multiplying 0.01 by the width first misjudges.
TEST(RefreshPolicy, ExactlyOnePercentIsNotAChange) {
    const std::pair<uint32_t, uint32_t> sizes[] = {
        {1920, 1080}, {1280, 720}, {2880, 1800}, {100, 100},
        {410, 720},   {410, 360},  {58, 1500},   {116, 800}};
    for (auto [w, h] : sizes) {
        // For 1920x1080 this is 20736 pixels: 10 full rows of 1920, plus 1536 on row 10.
        const uint64_t one_percent = uint64_t{w} * h / 100;
        ASSERT_EQ(one_percent * 100, uint64_t{w} * h);
        // One rectangle per row of `w` pixels plus the rest, to sum in 64 bits.
        const uint32_t rows = static_cast<uint32_t>(one_percent / w);
        const uint32_t rest = static_cast<uint32_t>(one_percent % w);
        std::vector<media::Rect> exact{{0, 0, w, rows}};
        if (rest) exact.push_back({0, rows, rest, rows + 1});

        RefreshPolicy policy;
        policy.note_frame_changes(at(0), exact, w, h);
        EXPECT_FALSE(policy.due(at(2))) << w << "x" << h;  // no change noted, no keyframe yet

        // A one-pixel rectangle at the bottom-left corner, off the rows above for every size
        // listed, tips the sum past 1 %.
        exact.push_back({0, h - 1, 1, h});
        // The change is noted at 0 again, so by 2 s it has settled past 1.5 s.
        policy.note_frame_changes(at(0), exact, w, h);
        EXPECT_TRUE(policy.due(at(2))) << w << "x" << h;
    }
}

TEST(RefreshPolicy, OverlapsCountTwiceUpToTheFrameArea) {
    RefreshPolicy policy;
    // Ten copies of a 0.2 % rectangle: 2 %, over the threshold.
    std::vector<media::Rect> same(10, media::Rect{0, 0, 96, 54});
    policy.note_frame_changes(at(0), same, kW, kH);
    EXPECT_FALSE(policy.due(at(1.4)));
    EXPECT_TRUE(policy.due(at(1.5)));

    // Huge overlapping rectangles neither overflow nor go past the frame.
    RefreshPolicy big;
    // Each rectangle alone is close to 2^64 pixels, so summing eight in plain 64-bit arithmetic
    // would wrap. The test still wants a change noted.
    std::vector<media::Rect> huge(8, media::Rect{0, 0, 0xFFFFFFFFu, 0xFFFFFFFFu});
    big.note_frame_changes(at(0), huge, kW, kH);
    EXPECT_TRUE(big.due(at(1.5)));
}

TEST(RefreshPolicy, InvertedRectanglesCountAsNothing) {
    RefreshPolicy policy;
    // Left and top lie past right and bottom, so the area counts as none and no change is noted.
    const std::vector<media::Rect> inverted{{1000, 1000, 0, 0}};
    policy.note_frame_changes(at(0), inverted, kW, kH);
    EXPECT_FALSE(policy.due(at(2)));
}

}  // namespace
}  // namespace adapt
