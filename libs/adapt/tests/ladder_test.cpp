/*
 * Checks apply_step against a table: it lowers VideoSettings by a ladder level, and it throws for
 * a level past 4. Also checks the text form of the settings.
 */
#include "adapt/ladder.h"

#include <base/invariant.h>
#include <gtest/gtest.h>

namespace adapt {
namespace {

// Fields in order: fps, largest width and height, kbps, encoder threads, tuning, as the Display
// test spells them out.
constexpr VideoSettings kVideo60{60, 1280, 720, 8000, 2, Tuning::Video};
constexpr VideoSettings kVideo30{30, 1280, 720, 6000, 2, Tuning::Video};

// One row: a ladder level, the settings fed in, and what apply_step must return for them.
struct StepCase {
    uint64_t level;
    VideoSettings in;
    VideoSettings out;
};

TEST(Ladder, ApplyStep) {
    // On 800x600, level 2 caps only the height to 540, since 800 is already under 960. The 1 fps
    // and 100 kbps pass through untouched.
    const StepCase cases[] = {
        {0, kVideo60, kVideo60},
        {1, kVideo60, {30, 1280, 720, 6000, 2, Tuning::Video}},
        {2, kVideo60, {30, 960, 540, 6000, 2, Tuning::Video}},
        {3, kVideo30, {30, 640, 360, 6000, 2, Tuning::Video}},
        {4, kVideo30, {15, 640, 360, 6000, 2, Tuning::Video}},
        {4, kVideo60, {15, 640, 360, 6000, 2, Tuning::Video}},
        // Never raises a size, each axis on its own; at least 1 fps.
        {2, {1, 800, 600, 100, 1, Tuning::Screen}, {1, 800, 540, 100, 1, Tuning::Screen}},
        {4, {1, 320, 200, 100, 1, Tuning::Video}, {1, 320, 200, 100, 1, Tuning::Video}},
        {0, {120, 320, 200, 100, 1, Tuning::Video}, {120, 320, 200, 100, 1, Tuning::Video}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(apply_step(c.level, c.in), c.out) << "level " << c.level << " on " << to_string(c.in);
    }
}

TEST(Ladder, LevelBeyondTheLastRungIsABrokenInvariant) {
    // Valid levels run 0 to 4, so 5 is one past the last rung.
    EXPECT_THROW(apply_step(5, kVideo30), base::BrokenInvariant);
}

TEST(VideoSettings, Display) {
    EXPECT_EQ(to_string(kVideo60), "60 fps, up to 1280x720, 8000 kbps, 2 threads, video tuning");
    // fmt::format yields the to_string text, and one thread is written in the singular.
    EXPECT_EQ(fmt::format("{}", VideoSettings{15, 1920, 1080, 3000, 1, Tuning::Screen}),
              "15 fps, up to 1920x1080, 3000 kbps, 1 thread, screen tuning");
}

}  // namespace
}  // namespace adapt
