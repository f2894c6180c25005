/*
 * Tables fit_size over odd, zero, NaN and tiny inputs, checks evenness and bounds across a grid of
 * sizes, and checks that fit_within gives a policy answering like fit_size.
 */
#include "media-core/output_size.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace media {
namespace {

struct FitCase {
    uint32_t w, h;
    std::optional<float> scale;
    uint32_t max_w, max_h;
    uint32_t out_w, out_h;
};

TEST(FitSize, Table) {
    // Worked cases: 2560 × 1440 at scale 1.5 in 1920 × 1080 has fit 0.75 capped to 0.667, so 2560
    // × 0.667 ≈ 1706.7 drops to 1706 and 1440 gives 960. 1366 × 768 in 1280 × 720 uses 1280/1366,
    // taking the height to about 719.6, then 719, then even 718.
    const FitCase cases[] = {
        {1920, 1080, 1.5f, 1920, 1080, 1920, 1080},
        {1921, 1081, std::nullopt, 1920, 1080, 1920, 1080},
        {3840, 2160, 2.0f, 1920, 1080, 1920, 1080},
        {2880, 1800, 2.0f, 1920, 1080, 1440, 900},
        {2736, 1824, 2.0f, 1920, 1080, 1368, 912},
        {3840, 2160, 3.0f, 1920, 1080, 1280, 720},
        {2560, 1440, 1.5f, 1920, 1080, 1706, 960},
        {2560, 1600, 1.0f, 1920, 1080, 1728, 1080},
        {3000, 2000, 1.5f, 1920, 1080, 1620, 1080},
        {3800, 2136, std::nullopt, 1920, 1080, 1900, 1068},
        {5700, 3204, std::nullopt, 1920, 1080, 1900, 1068},
        {1366, 768, 1.0f, 1280, 720, 1280, 718},
        {1920, 1080, std::nullopt, 0, 0, 2, 2},
        // Scale 1.25 caps at 0.8, above the fit of 0.5.
        {3840, 2160, 1.25f, 1920, 1080, 1920, 1080},
        // Even but not a multiple of 4: no snap, plain fit.
        {3842, 2160, std::nullopt, 1921, 1080, 1920, 1080},
        // A factor of 0.51 still snaps to halves, 0.52 does not.
        {4000, 2000, std::nullopt, 2040, 1020, 2000, 1000},
        {4000, 2000, std::nullopt, 2080, 1040, 2080, 1040},
        {1920, 1080, std::nullopt, 1, 1080, 2, 2},
        {1920, 1080, std::nullopt, 1920, 0, 2, 2},
        // Narrower than 2 but fitting: 0 in that side.
        {1, 600, std::nullopt, 1920, 1080, 0, 600},
        // Scale at or below 1, or NaN: no cap.
        {2560, 1600, 0.5f, 1920, 1080, 1728, 1080},
        {2560, 1600, std::numeric_limits<float>::quiet_NaN(), 1920, 1080, 1728, 1080},
        // A zero side (0 / 0) yields to the other ratio; halves keep the 0.
        {0, 2000, std::nullopt, 0, 1000, 0, 1000},
        {0, 2002, std::nullopt, 0, 1000, 2, 1000},
    };
    for (const auto& c : cases) {
        const Size got = fit_size(c.w, c.h, c.scale, c.max_w, c.max_h);
        EXPECT_EQ(got, (Size{c.out_w, c.out_h})) << c.w << "x" << c.h << " max " << c.max_w << "x" << c.max_h;
    }
}

// Sides stay even and never exceed the even source or the maximum, except that both floor at 2,
// the least side scaled_side returns.
TEST(FitSize, EvenNeverLargerAndWithinMaximum) {
    for (uint32_t w = 2; w < 4000; w += 97) {
        for (uint32_t h = 2; h < 3000; h += 131) {
            for (uint32_t max : {2u, 3u, 640u, 1080u, 1920u}) {
                const Size s = fit_size(w, h, std::nullopt, max, max * 9 / 16 + 2);
                EXPECT_EQ(s.width % 2, 0u);
                EXPECT_EQ(s.height % 2, 0u);
                EXPECT_LE(s.width, std::max(w & ~1u, 2u));
                EXPECT_LE(s.height, std::max(h & ~1u, 2u));
                EXPECT_LE(s.width, std::max(max, 2u));
                EXPECT_LE(s.height, std::max(max * 9 / 16 + 2, 2u));
            }
        }
    }
}

TEST(FitSize, PolicyAnswersWithItsMaximum) {
    const OutputSizePolicy policy = fit_within(1920, 1080);
    EXPECT_EQ(policy(3840, 2160, 2.0f), (Size{1920, 1080}));
    // target exposes the FitWithin stored in the policy, so its maximum can be read back.
    ASSERT_NE(policy.target<FitWithin>(), nullptr);
    EXPECT_EQ(policy.target<FitWithin>()->max_width, 1920u);
}

}  // namespace
}  // namespace media
