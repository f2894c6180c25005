/*
 * Checks the three rectangle helpers against hand-worked results on a 1920×1080 or a 64×48 frame.
 */
#include "dxgi/regions.h"

#include <gtest/gtest.h>

#include <climits>

namespace capture {
namespace {

using media::Rect;
using platform::dxgi::WinRect;

TEST(ClampToFrame, LimitsEachSideAndDropsWhatFallsOutside) {
    struct Case {
        WinRect in;
        std::optional<Rect> out;
    };
    // The cases cover sides past every edge, the full int range, a rectangle starting at the right
    // edge, one wholly negative, one of zero width and one inverted.
    const Case cases[] = {
        {{-10, 5, 30, 2000}, Rect{0, 5, 30, 1080}},
        {{0, 0, 1920, 1080}, Rect{0, 0, 1920, 1080}},
        {{INT_MIN, INT_MIN, INT_MAX, INT_MAX}, Rect{0, 0, 1920, 1080}},
        {{1920, 0, 2000, 10}, std::nullopt},
        {{-50, -50, -1, -1}, std::nullopt},
        {{10, 10, 10, 20}, std::nullopt},
        {{30, 10, 20, 20}, std::nullopt},
    };
    for (const Case& c : cases) {
        // The input's four sides are streamed so a failure names its case.
        EXPECT_EQ(clamp_to_frame(c.in, 1920, 1080), c.out) << c.in.left << "," << c.in.top << "," << c.in.right
                                                           << "," << c.in.bottom;
    }
}

TEST(InsideFrame, RefusesEmptyAndOverhangingRectangles) {
    // The second rectangle is the single bottom-right pixel, which reaches both limits and must
    // still count as inside.
    const Rect good[] = {{0, 0, 64, 48}, {63, 47, 64, 48}};
    EXPECT_TRUE(inside_frame(good, 64, 48));
    const Rect wide[] = {{0, 0, 65, 48}};
    EXPECT_FALSE(inside_frame(wide, 64, 48));
    const Rect empty[] = {{5, 5, 5, 6}};
    EXPECT_FALSE(inside_frame(empty, 64, 48));
}

TEST(BoundingBox, HoldsEveryRectangle) {
    // Each side of the expected box comes from a different rectangle, so each of the four min/max
    // steps is exercised.
    const Rect rects[] = {{5, 9, 6, 10}, {0, 20, 3, 21}, {40, 1, 41, 2}};
    EXPECT_EQ(bounding_box(rects), (Rect{0, 1, 41, 21}));
}

}  // namespace
}  // namespace capture
