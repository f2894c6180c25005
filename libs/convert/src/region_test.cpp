/*
 * Tests crop_size and crop_region against a table of sizes, exact copies, a standalone PlaneScaler
 * and refused rectangles, and tests MaskedFrame against a model. Pictures come from seeded random
 * bytes, so every run sees the same data. masked_model paints the box on a copy of the frame and
 * flattens its planes, and flat flattens a kept view the same way, so one comparison checks all
 * three planes. change randomizes a rectangle, including the chroma samples under odd edges, to
 * mirror how update widens dirty rectangles, and one test drives update through 200 random steps.
 */
#include "convert/region.h"

#include <gtest/gtest.h>

#include <random>

#include "base/invariant.h"

namespace convert {
namespace {

using media::I420Planes;
using media::Rect;

I420Planes random_picture(uint32_t w, uint32_t h, uint32_t seed) {
    std::mt19937 rng(seed);
    I420Planes p = I420Planes::create(w, h);
    for (auto* plane : {&p.y, &p.u, &p.v})
        for (auto& b : *plane) b = static_cast<uint8_t>(rng());
    return p;
}

TEST(CropRegion, OutputSizes) {
    struct Case {
        Rect rect;
        uint32_t max_w, max_h, w, h;
    };
    // Each row gives the rectangle, the limits and the expected output. 1260 x 720 into 640 x 720
    // scales by 640/1260 to 640 x 365.7, made even as 364; 641 x 360 fits unscaled but is made
    // even at 640; limits of 0 and the zero-width {100, 100, 100, 50} both fall to the 2 x 2
    // floor.
    const Case cases[] = {
        {{0, 0, 1280, 720}, 1280, 720, 1280, 720},   {{0, 0, 1920, 1080}, 1280, 720, 1280, 720},
        {{0, 0, 2560, 1440}, 1280, 720, 1280, 720},  {{0, 0, 641, 360}, 1280, 720, 640, 360},
        {{0, 0, 1260, 720}, 640, 720, 640, 364},     {{0, 0, 1920, 1080}, 0, 0, 2, 2},
        {{100, 100, 100, 50}, 640, 480, 2, 2},       {{10, 10, 30, 20}, 1920, 1080, 20, 10},
    };
    for (const auto& c : cases) EXPECT_EQ(crop_size(c.rect, c.max_w, c.max_h), (media::Size{c.w, c.h}));
}

TEST(CropRegion, CopiesWhenTheRectangleFits) {
    const I420Planes frame = random_picture(1920, 1080, 1);
    RegionScaler state;
    // 1280 x 720 exactly meets the limits, so crop_region takes the copy path and builds no
    // scalers.
    const Rect rect{100, 50, 1380, 770};
    const auto view = crop_region(state, frame.view(), rect, 1280, 720);
    EXPECT_EQ(view.width, 1280u);
    EXPECT_EQ(view.height, 720u);
    EXPECT_EQ(view.y_stride, 1280u);
    EXPECT_EQ(view.uv_stride, 640u);
    EXPECT_FALSE(state.scalers.has_value());
    for (uint32_t y = 0; y < 720; y += 13)
        for (uint32_t x = 0; x < 1280; x += 7) ASSERT_EQ(view.y[y * 1280 + x], frame.y[(y + 50) * 1920 + x + 100]);
    // The crop's chroma starts at (50, 25), half of (100, 50), in planes 960 bytes wide.
    for (uint32_t y = 0; y < 360; y += 11)
        for (uint32_t x = 0; x < 640; x += 5) {
            ASSERT_EQ(view.u[y * 640 + x], frame.u[(y + 25) * 960 + x + 50]);
            ASSERT_EQ(view.v[y * 640 + x], frame.v[(y + 25) * 960 + x + 50]);
        }
}

TEST(CropRegion, ScalesLikeThePlaneScaler) {
    const I420Planes frame = random_picture(2560, 1440, 2);
    RegionScaler state;
    const Rect rect{0, 0, 2560, 1440};
    // 2560 x 1440 halves to 1280 x 720 on the scaling path.
    const auto view = crop_region(state, frame.view(), rect, 1280, 720);
    ASSERT_EQ(view.width, 1280u);
    ASSERT_TRUE(state.scalers.has_value());
    EXPECT_EQ(state.scalers->luma.block(), 2u);

    const I420Planes small = random_picture(1920, 1080, 3);
    // 641 x 360 fits the limits, but crop_size makes it 640 wide, so this call rebuilds the
    // scalers for 641 to 640 luma and 320 x 180 chroma read from (1, 2).
    const Rect odd{3, 5, 644, 365};  // 641 x 360
    const auto scaled = crop_region(state, small.view(), odd, 1280, 720);
    ASSERT_EQ(scaled.width, 640u);
    ASSERT_EQ(scaled.height, 360u);
    // The reference scaler reads luma from offset 5 * 1920 + 3, which is the rectangle's corner.
    media::PlaneScaler luma(641, 360, 640, 360);
    std::vector<uint8_t> expected(640 * 360);
    luma.scale(std::span<const uint8_t>(small.y).subspan(5 * 1920 + 3), 1920, expected, 640, {0, 0, 640, 360});
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), scaled.y.begin()));
    media::PlaneScaler chroma(320, 180, 320, 180);
    std::vector<uint8_t> expected_u(320 * 180);
    chroma.scale(std::span<const uint8_t>(small.u).subspan(2 * 960 + 1), 960, expected_u, 320, {0, 0, 320, 180});
    EXPECT_TRUE(std::equal(expected_u.begin(), expected_u.end(), scaled.u.begin()));
}

TEST(CropRegion, KeepsPlanesAndScalersWhileSizesStay) {
    const I420Planes frame = random_picture(1920, 1080, 4);
    RegionScaler state;
    // 1000 x 600 into 640 x 480 scales by 0.64 to 640 x 384.
    crop_region(state, frame.view(), {0, 0, 1000, 600}, 640, 480);
    const uint8_t* planes = state.planes->y.data();
    // The same size at another place keeps both the planes and the scalers.
    crop_region(state, frame.view(), {200, 300, 1200, 900}, 640, 480);
    EXPECT_EQ(state.planes->y.data(), planes);
    EXPECT_EQ(state.scaled_from_width, 1000u);
    // 1100 x 600 gives 640 x 349.09, made even as 348, so both the planes and the scalers are
    // rebuilt.
    crop_region(state, frame.view(), {0, 0, 1100, 600}, 640, 480);
    EXPECT_EQ(state.scaled_from_width, 1100u);
    // A copy keeps the scalers an earlier call made.
    crop_region(state, frame.view(), {0, 0, 640, 480}, 640, 480);
    EXPECT_TRUE(state.scalers.has_value());
    EXPECT_EQ(state.scaled_from_width, 1100u);
}

TEST(CropRegion, RectanglesOutsideTheFrameAreRefused) {
    const I420Planes frame = random_picture(64, 64, 5);
    RegionScaler state;
    // A right edge of 66 is past the 64-wide frame, {10, 10, 11, 40} is 1 wide and so under the 2
    // x 2 minimum, and the last rectangle starts below the frame.
    EXPECT_THROW(crop_region(state, frame.view(), {0, 0, 66, 64}, 32, 32), base::BrokenInvariant);
    EXPECT_THROW(crop_region(state, frame.view(), {10, 10, 11, 40}, 32, 32), base::BrokenInvariant);
    EXPECT_THROW(crop_region(state, frame.view(), {10, 70, 20, 80}, 32, 32), base::BrokenInvariant);
    // A view whose planes are shorter than its picture.
    media::I420View cut = frame.view();
    // This fails in ensure_view, which needs 64 full luma rows.
    cut.y = cut.y.first(64 * 63);
    EXPECT_THROW(crop_region(state, cut, {0, 0, 64, 64}, 32, 32), base::BrokenInvariant);
}

// The frame with the box painted black: what the kept picture must show.
std::vector<uint8_t> masked_model(const I420Planes& frame, std::optional<Rect> box) {
    // Chroma is painted over the halved box edges, as paint does.
    I420Planes p = frame;
    if (box) {
        for (uint32_t y = box->top; y < box->bottom; ++y)
            for (uint32_t x = box->left; x < box->right; ++x) p.y[y * p.width + x] = 16;
        for (uint32_t y = box->top / 2; y < box->bottom / 2; ++y)
            for (uint32_t x = box->left / 2; x < box->right / 2; ++x) {
                p.u[y * (p.width / 2) + x] = 128;
                p.v[y * (p.width / 2) + x] = 128;
            }
    }
    const auto v = p.view();
    std::vector<uint8_t> out(v.y.begin(), v.y.end());
    out.insert(out.end(), v.u.begin(), v.u.end());
    out.insert(out.end(), v.v.begin(), v.v.end());
    return out;
}

std::vector<uint8_t> flat(const media::I420View& v) {
    std::vector<uint8_t> out(v.y.begin(), v.y.end());
    out.insert(out.end(), v.u.begin(), v.u.end());
    out.insert(out.end(), v.v.begin(), v.v.end());
    return out;
}

void change(I420Planes& p, Rect r, std::mt19937& rng) {
    for (uint32_t y = r.top; y < r.bottom; ++y)
        for (uint32_t x = r.left; x < r.right; ++x) p.y[y * p.width + x] = uint8_t(rng());
    // Chroma rows and columns run to (edge + 1) / 2, so an odd right or bottom edge also changes
    // the chroma sample it shares, which update copies after widening the edge to even.
    for (uint32_t y = r.top / 2; y < (r.bottom + 1) / 2; ++y)
        for (uint32_t x = r.left / 2; x < (r.right + 1) / 2; ++x) {
            p.u[y * (p.width / 2) + x] = uint8_t(rng());
            p.v[y * (p.width / 2) + x] = uint8_t(rng());
        }
}

TEST(MaskedFrame, FirstUpdatePaintsTheBoxAndUnchangedUpdatesSayNo) {
    I420Planes frame = random_picture(64, 48, 6);
    MaskedFrame masked;
    EXPECT_FALSE(masked.view().has_value());
    const Rect box{10, 8, 30, 20};
    // The first update allocates the planes, copies the whole frame and paints the box.
    EXPECT_TRUE(masked.update(frame.view(), {}, box));
    EXPECT_EQ(flat(*masked.view()), masked_model(frame, box));
    EXPECT_EQ(masked.view()->y_stride, 64u);

    EXPECT_FALSE(masked.update(frame.view(), {}, box));
    std::mt19937 rng(1);
    change(frame, {12, 10, 28, 18}, rng);
    const Rect inside[] = {{12, 10, 28, 18}};
    // The only dirty rectangle lies inside the box, so all four pieces are empty and nothing is
    // copied.
    EXPECT_FALSE(masked.update(frame.view(), inside, box));
    EXPECT_EQ(flat(*masked.view()), masked_model(frame, box));

    // Overlapping: the four pieces around the box, never inside it.
    change(frame, {0, 0, 40, 30}, rng);
    const Rect over[] = {{0, 0, 40, 30}};
    EXPECT_TRUE(masked.update(frame.view(), over, box));
    EXPECT_EQ(flat(*masked.view()), masked_model(frame, box));

    // Moving the box copies the old area back and paints the new one.
    const Rect moved{20, 20, 40, 40};
    EXPECT_TRUE(masked.update(frame.view(), {}, moved));
    EXPECT_EQ(flat(*masked.view()), masked_model(frame, moved));
    // Taking it away copies its area back.
    EXPECT_TRUE(masked.update(frame.view(), {}, std::nullopt));
    EXPECT_EQ(flat(*masked.view()), masked_model(frame, std::nullopt));
    EXPECT_FALSE(masked.update(frame.view(), {}, std::nullopt));
}

TEST(MaskedFrame, DirtyRectanglesAreWidenedClampedOrSkipped) {
    I420Planes frame = random_picture(64, 48, 7);
    MaskedFrame masked;
    masked.update(frame.view(), {}, std::nullopt);
    std::mt19937 rng(2);
    I420Planes changed = frame;
    change(changed, {0, 0, 64, 48}, rng);
    const Rect odd[] = {{3, 5, 7, 9}};
    // {3, 5, 7, 9} widens to columns 2 to 7 and rows 4 to 9, which are checked pixel by pixel
    // below; the rest keeps the old frame.
    EXPECT_TRUE(masked.update(changed.view(), odd, std::nullopt));
    const auto v = *masked.view();
    for (uint32_t y = 0; y < 48; ++y)
        for (uint32_t x = 0; x < 64; ++x) {
            const bool in = x >= 2 && x < 8 && y >= 4 && y < 10;
            ASSERT_EQ(v.y[y * 64 + x], in ? changed.y[y * 64 + x] : frame.y[y * 64 + x]) << x << "," << y;
        }
    const Rect beyond[] = {{60, 40, 100, 100}};
    // The rectangle is clamped to 64 x 48, so the bottom-right pixel is copied.
    EXPECT_TRUE(masked.update(changed.view(), beyond, std::nullopt));
    EXPECT_EQ(masked.view()->y[47 * 64 + 63], changed.y[47 * 64 + 63]);
    // Left 64 and top 48 lie at the edge of the picture, and {6, 5, 6, 9} is zero wide, so nothing
    // is copied.
    const Rect outside[] = {{64, 0, 80, 10}, {0, 48, 10, 60}, {6, 5, 6, 9}};
    EXPECT_FALSE(masked.update(changed.view(), outside, std::nullopt));
}

TEST(MaskedFrame, NewSizesStartAfreshAndOddColumnsAreDropped) {
    const I420Planes frame = random_picture(64, 48, 8);
    MaskedFrame masked;
    masked.update(frame.view(), {}, Rect{0, 0, 10, 10});
    media::I420View odd = random_picture(66, 50, 9).view();
    const I420Planes bigger = random_picture(66, 50, 9);
    odd = bigger.view();
    odd.width = 65;  // odd width: copied without its last column
    // A new size starts over without a box at 64 x 50, with a kept stride of 64 while the source's
    // stride is 66.
    EXPECT_TRUE(masked.update(odd, {}, std::nullopt));
    EXPECT_EQ(masked.view()->width, 64u);
    EXPECT_EQ(masked.view()->height, 50u);
    EXPECT_FALSE(masked.painted_box().has_value());
    EXPECT_EQ(masked.view()->y[49 * 64 + 63], bigger.y[49 * 66 + 63]);
}

TEST(MaskedFrame, KeptPictureFollowsTheFrameOutsideTheBox) {
    std::mt19937 rng(10);
    I420Planes frame = random_picture(96, 64, 11);
    MaskedFrame masked;
    std::optional<Rect> box;
    // Each step may change or remove the box, changes up to two random rectangles, and checks the
    // whole kept picture against the model.
    for (int step = 0; step < 200; ++step) {
        if (rng() % 5 == 0) {
            if (rng() % 3 == 0) {
                box.reset();
            } else {
                const uint32_t l = (rng() % 40) * 2, t = (rng() % 28) * 2;
                // Box edges are even and stay within 96 x 64, so paint's halved chroma edges line
                // up with the model's.
                box = Rect{l, t, l + 2 + 2 * uint32_t(rng() % ((96 - l) / 2)), t + 2 + 2 * uint32_t(rng() % ((64 - t) / 2))};
                box->right = std::min(box->right, 96u);
                box->bottom = std::min(box->bottom, 64u);
            }
        }
        std::vector<Rect> dirty;
        for (int n = int(rng() % 3); n > 0; --n) {
            const uint32_t l = rng() % 96, t = rng() % 64;
            const Rect r{l, t, uint32_t(l + 1 + rng() % (96 - l)), uint32_t(t + 1 + rng() % (64 - t))};
            // The frame changes over the rounded-out rectangle while update gets the raw one, so
            // the widening inside update must cover every changed byte.
            change(frame, media::round_out_to_even(r), rng);
            dirty.push_back(r);
        }
        masked.update(frame.view(), dirty, box);
        ASSERT_EQ(flat(*masked.view()), masked_model(frame, box)) << step;
    }
}

TEST(MaskedFrame, BoxOutsideTheFrameIsRefused) {
    const I420Planes frame = random_picture(64, 48, 12);
    MaskedFrame masked;
    // Right 70 and bottom 50 are past 64 x 48, so the check in paint throws.
    EXPECT_THROW(masked.update(frame.view(), {}, Rect{60, 40, 70, 50}), base::BrokenInvariant);
}

}  // namespace
}  // namespace convert
