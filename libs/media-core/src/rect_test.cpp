/*
 * Tests the Rect helpers, mostly through tables of cases that compare exact edges, including the
 * ends of the 32-bit range.
 */
#include "media-core/rect.h"

#include <gtest/gtest.h>

namespace media {
namespace {

TEST(Rect, EmptyWidthHeightAndArea) {
    EXPECT_TRUE((Rect{5, 0, 5, 10}).empty());
    EXPECT_TRUE((Rect{0, 7, 10, 3}).empty());
    EXPECT_FALSE((Rect{0, 0, 1, 1}).empty());
    // An inverted rectangle reports zero width, height and area, not a wrapped unsigned
    // difference.
    const Rect inverted{10, 10, 4, 2};
    EXPECT_EQ(inverted.width(), 0u);
    EXPECT_EQ(inverted.height(), 0u);
    EXPECT_EQ(inverted.area(), 0u);
    // Full-range edges give an area beyond 32 bits, so the area must be computed in 64 bits.
    const Rect huge{0, 0, 0xFFFFFFFFu, 0xFFFFFFFFu};
    EXPECT_EQ(huge.area(), 0xFFFFFFFFull * 0xFFFFFFFFull);
}

TEST(Rect, RoundsOutToEven) {
    struct Case {
        Rect in, out;
    };
    // The last case sits at the top of the range: right 0xFFFFFFFF can't round up past 32 bits and
    // stays at 0xFFFFFFFE.
    const Case cases[] = {
        {{3, 5, 7, 9}, {2, 4, 8, 10}},
        {{1919, 0, 1921, 2}, {1918, 0, 1922, 2}},
        {{0, 0, 0, 0}, {0, 0, 0, 0}},
        {{2, 2, 4, 4}, {2, 2, 4, 4}},
        {{1, 1, 0xFFFFFFFFu, 0xFFFFFFFEu}, {0, 0, 0xFFFFFFFEu, 0xFFFFFFFEu}},
    };
    for (const auto& c : cases) EXPECT_EQ(round_out_to_even(c.in), c.out);
}

TEST(Rect, ClampsToTheFrame) {
    struct Case {
        Rect in;
        uint32_t w, h;
        Rect out;
        bool empty;
    };
    // The second case lies wholly to the right of the frame. Both of its horizontal edges clamp to
    // 1920, which leaves it empty.
    const Case cases[] = {
        {{1918, 0, 1922, 2}, 1920, 1080, {1918, 0, 1920, 2}, false},
        {{2000, 0, 2100, 10}, 1920, 1080, {1920, 0, 1920, 10}, true},
        {{0, 1000, 10, 1200}, 1920, 1080, {0, 1000, 10, 1080}, false},
        {{0, 0, 1920, 1080}, 1920, 1080, {0, 0, 1920, 1080}, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(clamp_to(c.in, c.w, c.h), c.out);
        EXPECT_EQ(clamp_to(c.in, c.w, c.h).empty(), c.empty);
    }
}

TEST(Rect, UnionIgnoresEmptyOperands) {
    EXPECT_EQ(bounding_union({0, 0, 0, 0}, {1, 2, 3, 4}), (Rect{1, 2, 3, 4}));
    // The second operand is empty because its left equals its right, so it adds nothing even
    // though it lies at 9, 9.
    EXPECT_EQ(bounding_union({1, 2, 3, 4}, {9, 9, 9, 12}), (Rect{1, 2, 3, 4}));
    EXPECT_EQ(bounding_union({1, 2, 3, 4}, {10, 0, 12, 3}), (Rect{1, 0, 12, 4}));
}

TEST(Rect, DebugForm) {
    EXPECT_EQ(debug_string(Rect{1, 2, 3, 4}), "Rect { left: 1, top: 2, right: 3, bottom: 4 }");
}

}  // namespace
}  // namespace media
