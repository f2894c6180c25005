/*
 * Checks PlaneScaler on each kernel body the CPU offers. It covers block means at exact 2:1 and
 * 3:1, uniform planes staying uniform, closeness to a double-precision area mean and equality with
 * a 64-bit model of the separable tables. Further tests write only the requested rectangle, read
 * nothing past the last source pixel and refuse rectangles outside the output. The last two give
 * identical bytes from every body on random sizes, strides and rectangles. Sources are seeded
 * pseudo-random planes, so a failure repeats.
 */
#include "media-core/plane_scaler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "base/invariant.h"

namespace media {
namespace {

std::vector<uint8_t> random_plane(size_t bytes, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> p(bytes);
    // The low byte of each mt19937 draw; the same seed gives the same plane.
    for (auto& b : p) b = static_cast<uint8_t>(rng());
    return p;
}

std::vector<ScalerBody> available_bodies() {
    // Scalar and SSE2 always run; AVX2 only where the CPU has it.
    std::vector<ScalerBody> out{ScalerBody::Scalar, ScalerBody::Sse2};
    if (scaler_body_available(ScalerBody::Avx2)) out.push_back(ScalerBody::Avx2);
    return out;
}

TEST(PlaneScaler, BlockMeans) {
    PlaneScaler two(4, 4, 2, 2);
    EXPECT_EQ(two.block(), 2u);
    const std::vector<uint8_t> src4{1, 2, 0, 0, 3, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    std::vector<uint8_t> out(4, 99);
    two.scale(src4, 4, out, 2, Rect{0, 0, 2, 2});
    // The top-left block 1, 2, 3, 4 has mean 2.5 and comes out 3; the zero blocks give 0,
    // overwriting every 99.
    EXPECT_EQ(out, (std::vector<uint8_t>{3, 0, 0, 0}));

    PlaneScaler three(6, 6, 2, 2);
    EXPECT_EQ(three.block(), 3u);
    std::vector<uint8_t> src6(36, 0);
    // Top-left block sums to 13, top-right to 14, bottom-left nine 255s.
    src6[0] = 13;
    src6[3] = 14;
    for (int y = 3; y < 6; ++y)
        for (int x = 0; x < 3; ++x) src6[y * 6 + x] = 255;
    three.scale(src6, 6, out, 2, Rect{0, 0, 2, 2});
    // 13 / 9 ≈ 1.44 gives 1 and 14 / 9 ≈ 1.56 gives 2.
    EXPECT_EQ(out, (std::vector<uint8_t>{1, 2, 255, 0}));

    // 2 across but 3 down, so no block path.
    EXPECT_EQ(PlaneScaler(8, 6, 4, 2).block(), std::nullopt);
}

TEST(PlaneScaler, UniformPlanesKeepTheirValue) {
    for (uint8_t v : {uint8_t{0}, uint8_t{77}, uint8_t{255}}) {
        // Weights summing to 4096 on both axes give v × 2^24 / 2^24 = v exactly. This holds for a
        // plain downscale, a thin plane, a 540:1 ratio and the identity.
        for (auto [sw, sh, dw, dh] : {std::array{1920u, 1080u, 1280u, 720u}, std::array{1000u, 7u, 3u, 2u},
                                      std::array{1080u, 1080u, 2u, 2u}, std::array{20u, 20u, 20u, 20u}}) {
            PlaneScaler s(sw, sh, dw, dh);
            const std::vector<uint8_t> src(size_t{sw} * sh, v);
            for (ScalerBody body : available_bodies()) {
                std::vector<uint8_t> out(size_t{dw} * dh, 1);
                s.scale_with(body, src, sw, out, dw, Rect{0, 0, dw, dh});
                for (uint8_t o : out) ASSERT_EQ(o, v);
            }
        }
    }
}

// The area-weighted mean in double precision, for comparison.
double exact_box(const std::vector<uint8_t>& src, uint32_t sw, uint32_t sh, uint32_t dw, uint32_t dh, uint32_t x,
                 uint32_t y) {
    // Source pixels per output pixel on each axis.
    const double rx = double(sw) / dw, ry = double(sh) / dh;
    const double x0 = x * rx, x1 = (x + 1) * rx, y0 = y * ry, y1 = (y + 1) * ry;
    double sum = 0;
    // Rows from floor(y0) while they start before y1 and lie in the plane; partial first and last
    // rows weigh by their overlap.
    for (uint32_t r = uint32_t(y0); r < sh && r < y1; ++r) {
        const double wy = std::min(r + 1.0, y1) - std::max(double(r), y0);
        for (uint32_t c = uint32_t(x0); c < sw && c < x1; ++c) {
            const double wx = std::min(c + 1.0, x1) - std::max(double(c), x0);
            sum += wx * wy * src[size_t{r} * sw + c];
        }
    }
    // Dividing by the box area rx × ry turns the weighted sum into a mean.
    return sum / (rx * ry);
}

TEST(PlaneScaler, MatchesTheAreaWeightedMean) {
    for (auto [sw, sh, dw, dh] : {std::array{2880u, 36u, 1920u, 24u}, std::array{37u, 29u, 11u, 13u},
                                  std::array{300u, 200u, 123u, 77u}, std::array{64u, 64u, 64u, 31u}}) {
        const auto src = random_plane(size_t{sw} * sh, sw + sh);
        PlaneScaler s(sw, sh, dw, dh);
        std::vector<uint8_t> out(size_t{dw} * dh);
        // Weights rounded to 1/4096 and a rounded result keep every output within 1 of the exact
        // mean.
        s.scale(src, sw, out, dw, Rect{0, 0, dw, dh});
        for (uint32_t y = 0; y < dh; ++y)
            for (uint32_t x = 0; x < dw; ++x)
                ASSERT_NEAR(out[size_t{y} * dw + x], exact_box(src, sw, sh, dw, dh, x, y), 1.0)
                    << sw << "x" << sh << "->" << dw << "x" << dh << " at " << x << "," << y;
    }
}

// The separable filter straight from the scaler's tables, in 64 bits.
uint8_t table_model(const PlaneScaler& s, const std::vector<uint8_t>& src, size_t stride, uint32_t x, uint32_t y) {
    const BoxWeights& h = s.horizontal();
    const BoxWeights& v = s.vertical();
    uint64_t sum = 0;
    for (size_t j = 0; j < v.taps; ++j)
        for (size_t k = 0; k < h.taps; ++k)
            sum += uint64_t{v.weights[y * v.taps + j]} * h.weights[x * h.taps + k] *
                   src[(v.starts[y] + j) * stride + h.starts[x] + k];
    // Both weight sets sum to 4096, so full weight is 2^24; adding 2^23 before the shift rounds
    // halves up, e.g. 2.5 gives 3.
    return static_cast<uint8_t>((sum + (1u << 23)) >> 24);
}

TEST(PlaneScaler, EveryComputationMatchesTheSeparableTables) {
    // At exact 2:1 and 3:1 the block means give the general filter's bytes.
    for (auto [sw, sh, dw, dh] : {std::array{48u, 36u, 24u, 18u}, std::array{48u, 36u, 16u, 12u},
                                  std::array{50u, 31u, 21u, 17u}, std::array{30u, 20u, 30u, 20u}}) {
        const auto src = random_plane(size_t{sw} * sh, sw * sh);
        PlaneScaler s(sw, sh, dw, dh);
        std::vector<uint8_t> out(size_t{dw} * dh);
        // Scalar only; the other bodies are compared against it in later tests.
        s.scale_with(ScalerBody::Scalar, src, sw, out, dw, Rect{0, 0, dw, dh});
        for (uint32_t y = 0; y < dh; ++y)
            for (uint32_t x = 0; x < dw; ++x) ASSERT_EQ(out[y * dw + x], table_model(s, src, sw, x, y)) << sw;
        // Equal sizes give one tap of weight 4096 per output, so the source comes back unchanged.
        if (sw == dw) {
            EXPECT_EQ(out, src);  // identity
        }
    }
}

TEST(PlaneScaler, WritesOnlyTheRectangleAndPiecesMatchTheWhole) {
    const uint32_t sw = 150, sh = 97, dw = 61, dh = 40;
    const auto src = random_plane(size_t{sw} * sh, 11);
    PlaneScaler s(sw, sh, dw, dh);
    std::vector<uint8_t> whole(size_t{dw} * dh, 0);
    s.scale(src, sw, whole, dw, Rect{0, 0, dw, dh});

    std::vector<uint8_t> pieces(size_t{dw} * dh, 7);
    // Only this rectangle is scaled over a plane of 7s: inside must match the whole, outside must
    // stay 7.
    const Rect rect{10, 5, 33, 21};
    s.scale(src, sw, pieces, dw, rect);
    for (uint32_t y = 0; y < dh; ++y)
        for (uint32_t x = 0; x < dw; ++x) {
            const bool inside = x >= rect.left && x < rect.right && y >= rect.top && y < rect.bottom;
            ASSERT_EQ(pieces[y * dw + x], inside ? whole[y * dw + x] : 7) << x << "," << y;
        }
    // These four tile the rest of the output: the left strip, then above, right of and below the
    // first rectangle, so the pieces together equal the whole.
    for (const Rect r : {Rect{0, 0, 10, dh}, Rect{10, 0, dw, 5}, Rect{33, 5, dw, 21}, Rect{10, 21, dw, dh}})
        s.scale(src, sw, pieces, dw, r);
    EXPECT_EQ(pieces, whole);

    std::vector<uint8_t> untouched(size_t{dw} * dh, 3);
    // left equals right, so the rectangle is empty and nothing is written.
    s.scale(src, sw, untouched, dw, Rect{5, 5, 5, 9});
    EXPECT_EQ(untouched, std::vector<uint8_t>(size_t{dw} * dh, 3));
}

TEST(PlaneScaler, ReadsNoFurtherThanTheLastSourcePixel) {
    // Strided planes whose slices end right after the last pixel used.
    for (auto [sw, sh, dw, dh] : {std::array{100u, 50u, 50u, 25u}, std::array{99u, 51u, 33u, 17u},
                                  std::array{100u, 50u, 70u, 30u}}) {
        const size_t src_stride = sw + 13, dst_stride = dw + 5;
        // The last row carries no stride padding, so a read past the last used pixel would throw.
        const auto src = random_plane(src_stride * (sh - 1) + sw, 3);
        std::vector<uint8_t> dst(dst_stride * (dh - 1) + dw, 0);
        PlaneScaler s(sw, sh, dw, dh);
        for (ScalerBody body : available_bodies()) s.scale_with(body, src, src_stride, dst, dst_stride, {0, 0, dw, dh});
        std::vector<uint8_t> short_src(src.begin(), src.end() - 1);
        // One byte short, the final source row fails the slice check.
        EXPECT_THROW(s.scale(short_src, src_stride, dst, dst_stride, {0, 0, dw, dh}), base::BrokenInvariant);
    }
}

TEST(PlaneScaler, RefusesRectanglesOutsideTheOutput) {
    PlaneScaler s(40, 40, 20, 10);
    std::vector<uint8_t> src(1600), dst(200);
    // Every body, and bottoms reaching just past the output and far past it.
    for (ScalerBody body : available_bodies()) {
        // Too wide by a column, too tall by a row, a rectangle whose last row crosses the bottom,
        // and one reaching far past it: each throws for every body.
        for (const Rect rect : {Rect{0, 0, 21, 10}, Rect{0, 0, 20, 11}, Rect{0, 8, 20, 11}, Rect{4, 9, 8, 40}}) {
            EXPECT_THROW(s.scale_with(body, src, 40, dst, 20, rect), base::BrokenInvariant)
                << int(body) << " " << rect.left << "," << rect.top << "," << rect.right << "," << rect.bottom;
        }
    }
}

TEST(PlaneScaler, BodiesGiveIdenticalBytes) {
    std::mt19937 rng(42);
    const auto bodies = available_bodies();
    int compared = 0;
    for (int round = 0; round < 300; ++round) {
        // Random sizes with 1 ≤ dw ≤ sw and 1 ≤ dh ≤ sh. Every fifth round with even sides becomes
        // an exact half, and every seventh with sides divisible by 3 an exact third, so the block
        // kernels run too.
        const uint32_t sw = 1 + rng() % 200, sh = 1 + rng() % 60;
        uint32_t dw = 1 + rng() % sw, dh = 1 + rng() % sh;
        if (round % 5 == 0 && sw % 2 == 0 && sh % 2 == 0) dw = sw / 2, dh = sh / 2;
        if (round % 7 == 0 && sw % 3 == 0 && sh % 3 == 0) dw = sw / 3, dh = sh / 3;
        // Each stride adds 0 to 8 bytes of padding per row.
        const size_t src_stride = sw + rng() % 9, dst_stride = dw + rng() % 9;
        const auto src = random_plane(src_stride * sh, round);
        PlaneScaler s(sw, sh, dw, dh);
        for (int r = 0; r < 4; ++r) {
            uint32_t l = rng() % dw, t = rng() % dh;
            // A nonempty rectangle inside the output: l + 1 ≤ right ≤ dw and t + 1 ≤ bottom ≤ dh.
            const Rect rect{l, t, uint32_t(l + 1 + rng() % (dw - l)), uint32_t(t + 1 + rng() % (dh - t))};
            std::vector<uint8_t> reference(dst_stride * dh, 5);
            // Both buffers start as 5s, so bytes outside the rectangle are compared as well.
            s.scale_with(ScalerBody::Scalar, src, src_stride, reference, dst_stride, rect);
            for (ScalerBody body : bodies) {
                std::vector<uint8_t> out(dst_stride * dh, 5);
                s.scale_with(body, src, src_stride, out, dst_stride, rect);
                ASSERT_EQ(out, reference) << sw << "x" << sh << "->" << dw << "x" << dh << " body " << int(body);
                ++compared;
            }
        }
    }
    // Large planes, the sizes the conversion uses.
    for (auto [sw, sh, dw, dh] : {std::array{2880u, 64u, 1920u, 42u}, std::array{1440u, 90u, 864u, 54u},
                                  std::array{3840u, 40u, 1920u, 20u}, std::array{5760u, 30u, 1920u, 10u},
                                  std::array{2000u, 33u, 1999u, 32u}, std::array{4000u, 20u, 7u, 3u}}) {
        const auto src = random_plane(size_t{sw} * sh, sw);
        PlaneScaler s(sw, sh, dw, dh);
        std::vector<uint8_t> reference(size_t{dw} * dh);
        s.scale_with(ScalerBody::Scalar, src, sw, reference, dw, {0, 0, dw, dh});
        for (ScalerBody body : bodies) {
            std::vector<uint8_t> out(size_t{dw} * dh);
            s.scale_with(body, src, sw, out, dw, {0, 0, dw, dh});
            ASSERT_EQ(out, reference) << sw << "->" << dw << " body " << int(body);
        }
    }
}

// Wide planes at ratios whose windows fit the vector bodies' byte shuffles
// (one or two tap pairs) and some that don't, on rectangles starting and
// ending anywhere: every body matches the reference.
TEST(PlaneScaler, BodiesMatchOnWidePlanesAndRandomRectangles) {
    std::mt19937 rng(7);
    const auto bodies = available_bodies();
    for (auto [sw, sh, dw, dh] : {std::array{2880u, 60u, 1920u, 40u}, std::array{1440u, 45u, 960u, 30u},
                                  std::array{2000u, 50u, 800u, 20u}, std::array{3000u, 31u, 1000u, 10u},
                                  std::array{1000u, 200u, 900u, 19u}, std::array{1700u, 40u, 1000u, 39u},
                                  std::array{4000u, 20u, 500u, 10u}}) {
        const size_t src_stride = sw + 3, dst_stride = dw + 1;
        // The slice ends right after the last source pixel.
        const auto src = random_plane(src_stride * (sh - 1) + sw, sw + dh);
        PlaneScaler s(sw, sh, dw, dh);
        for (int r = 0; r < 12; ++r) {
            // The first rectangle starts at column 0 and every third reaches the right edge, so
            // both row ends are exercised.
            const uint32_t l = r == 0 ? 0 : rng() % dw, t = rng() % dh;
            const uint32_t right = r % 3 == 0 ? dw : uint32_t(l + 1 + rng() % (dw - l));
            const Rect rect{l, t, right, uint32_t(t + 1 + rng() % (dh - t))};
            std::vector<uint8_t> reference(dst_stride * dh, 5);
            s.scale_with(ScalerBody::Scalar, src, src_stride, reference, dst_stride, rect);
            for (ScalerBody body : bodies) {
                std::vector<uint8_t> out(dst_stride * dh, 5);
                s.scale_with(body, src, src_stride, out, dst_stride, rect);
                ASSERT_EQ(out, reference) << sw << "x" << sh << "->" << dw << "x" << dh << " body " << int(body)
                                          << " rect " << rect.left << "," << rect.top << "," << rect.right << ","
                                          << rect.bottom;
            }
        }
    }
}

}  // namespace
}  // namespace media
