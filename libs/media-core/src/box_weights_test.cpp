/*
 * Checks box_weights against exact small tables and its refusal to enlarge, then over many sizes
 * the rules every table keeps. Those rules are: non-decreasing starts with windows inside the
 * source, weights of 0..4096 summing to exactly 4096, and zero where the box does not reach.
 * Wherever a plain single-correction model stays non-negative, the table must also equal it. The
 * last test covers ratios where that correction would go negative and the weights are apportioned
 * instead.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

#include "base/invariant.h"
#include "media-core/plane_scaler.h"

namespace media {
namespace {

struct WeightsCase {
    uint32_t n, m;
    size_t taps;
    std::vector<uint32_t> starts;
    std::vector<uint16_t> weights;
};

TEST(BoxWeights, Table) {
    // Worked row, 5 to 2: a ratio of 2.5 gives min(3 + 1, 5) = 4 taps. Output 1 covers 2.5..5 but
    // its start is capped at 5 − 4 = 1. Overlaps 0, 0.5, 1, 1 over 2.5 round to 0, 819, 1638,
    // 1638, and the missing 1 goes to the later of the equal largest, giving 1639.
    const WeightsCase cases[] = {
        {5, 2, 4, {0, 1}, {1638, 1639, 819, 0, 0, 819, 1638, 1639}},
        {3, 1, 3, {0}, {1365, 1365, 1366}},
        {10, 3, 5, {0, 3, 5}, {1229, 1229, 1228, 410, 0, 819, 1229, 1229, 819, 0, 0, 410, 1229, 1229, 1228}},
        {4, 3, 3, {0, 1, 1}, {3072, 1024, 0, 2048, 2048, 0, 0, 1024, 3072}},
        {1, 1, 1, {0}, {4096}},
        {2, 2, 2, {0, 0}, {4096, 0, 0, 4096}},
        {4, 2, 3, {0, 1}, {2048, 2048, 0, 0, 2048, 2048}},
    };
    for (const auto& c : cases) {
        const BoxWeights w = box_weights(c.n, c.m);
        EXPECT_EQ(w.taps, c.taps) << c.n << "->" << c.m;
        EXPECT_EQ(w.starts, c.starts) << c.n << "->" << c.m;
        EXPECT_EQ(w.weights, c.weights) << c.n << "->" << c.m;
    }
}

TEST(BoxWeights, RefusesToEnlarge) {
    // A zero or larger target breaks the invariant; the scaler constructor meets the same check
    // through its vertical table (1200 rows from 1080).
    EXPECT_THROW(box_weights(2, 3), base::BrokenInvariant);
    EXPECT_THROW(box_weights(2, 0), base::BrokenInvariant);
    EXPECT_THROW(PlaneScaler(1920, 1080, 960, 1200), base::BrokenInvariant);
}

// The table with its single correction, in signed arithmetic: what the rule
// gives where that correction stays at or above zero.
std::vector<int64_t> single_correction_table(uint32_t n, uint32_t m, size_t taps) {
    const double ratio = double(n) / double(m);
    std::vector<int64_t> out;
    for (uint32_t i = 0; i < m; ++i) {
        const double t0 = double(i) * ratio, t1 = double(i + 1) * ratio;
        const double start = std::min(std::floor(t0), double(n - taps));
        std::vector<int64_t> q(taps);
        for (size_t k = 0; k < taps; ++k) {
            const double p = start + double(k);
            const double overlap = std::min(p + 1, t1) - std::max(p, t0);
            q[k] = int64_t(std::round(std::max(overlap, 0.0) / ratio * 4096.0));
        }
        // Picks the last of the largest weights, as the library's >= comparison does.
        size_t j = 0;
        for (size_t k = 0; k < taps; ++k)
            if (q[k] >= q[j]) j = k;
        // The correction is applied whatever its sign, so a negative weight here marks a row the
        // library apportions instead.
        q[j] += 4096 - std::accumulate(q.begin(), q.end(), int64_t{0});
        out.insert(out.end(), q.begin(), q.end());
    }
    return out;
}

void expect_sound_table(uint32_t n, uint32_t m) {
    const BoxWeights w = box_weights(n, m);
    ASSERT_EQ(w.starts.size(), m);
    ASSERT_EQ(w.weights.size(), size_t{m} * w.taps);
    ASSERT_GE(w.taps, 1u);
    const std::vector<int64_t> literal = single_correction_table(n, m, w.taps);
    for (uint32_t i = 0; i < m; ++i) {
        if (i > 0) {
            ASSERT_LE(w.starts[i - 1], w.starts[i]) << n << "->" << m;
        }
        ASSERT_LE(w.starts[i] + w.taps, n) << n << "->" << m;
        int64_t sum = 0;
        bool literal_ok = true;
        for (size_t k = 0; k < w.taps; ++k) {
            const uint16_t q = w.weights[i * w.taps + k];
            ASSERT_LE(q, 4096) << n << "->" << m;
            sum += q;
            // Such a row is still checked for range, zero reach and sum, but not for equal
            // weights.
            if (literal[i * w.taps + k] < 0) literal_ok = false;
            // A position the box does not reach weighs nothing.
            const double ratio = double(n) / m, p = double(w.starts[i] + k);
            if (std::min(p + 1, (i + 1) * ratio) - std::max(p, i * ratio) <= 0) {
                ASSERT_EQ(q, 0) << n << "->" << m;
            }
        }
        ASSERT_EQ(sum, 4096) << n << "->" << m << " output " << i;
        if (literal_ok) {
            for (size_t k = 0; k < w.taps; ++k)
                ASSERT_EQ(int64_t{w.weights[i * w.taps + k]}, literal[i * w.taps + k]) << n << "->" << m;
        }
    }
}

TEST(BoxWeights, NonNegativeWindowsThatSumToOneOverManySizes) {
    for (uint32_t n = 1; n <= 300; ++n)
        for (uint32_t m = 1; m <= n; m += (n > 60 ? 7 : 1)) expect_sound_table(n, m);
    for (uint32_t n : {1080u, 1800u, 2160u, 3840u, 5760u})
        for (uint32_t m : {1u, 2u, 3u, 7u, 12u, 19u, 40u, 41u, 42u, 43u, 360u, 539u, 540u, 1079u})
            if (m <= n) expect_sound_table(n, m);
}

// 1080 to 2 has ratio 540 and 541 taps; 4096 / 540 ≈ 7.59 rounds to 8 in all 540 covered rows, 216
// too many, so each takes 7 (3780 in all) and the 316 largest remainders one more.
TEST(BoxWeights, LargeRatiosSpreadTheCorrection) {
    // 1080 rows to 2: every covered row weighs 7 or 8, never a wrapped value.
    const BoxWeights w = box_weights(1080, 2);
    for (size_t i = 0; i < 2; ++i) {
        int64_t sum = 0;
        for (size_t k = 0; k < w.taps; ++k) {
            const uint16_t q = w.weights[i * w.taps + k];
            sum += q;
            EXPECT_LE(q, 8);
        }
        EXPECT_EQ(sum, 4096);
    }
    // 112 to 1: 112 weights of 36 or 37.
    const BoxWeights one = box_weights(112, 1);
    for (uint16_t q : one.weights) EXPECT_TRUE(q == 36 || q == 37) << q;
}

}  // namespace
}  // namespace media
