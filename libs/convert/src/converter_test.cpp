/*
 * Checks the Converter on synthetic BGRA frames and VideoSource on fake capture paths. TestFrame
 * builds a frame in memory and lends it out as a BgraFrame. Pictures are compared through copy_y
 * and copy_all, which drop stride padding, and CountingRoutine counts routine calls and can refuse
 * one. Reference pictures come from a second converter, from a converter left at full size, or
 * from the plane scalers run directly.
 */
#include "convert/converter.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "convert/video_source.h"
#include "media-core/plane_scaler.h"

namespace convert {
namespace {

using media::Rect;

// Pixels take stride * height bytes, and dirty starts as the whole picture. frame() borrows data
// and dirty, so the TestFrame must outlive the frame it returns.
struct TestFrame {
    uint32_t width = 0, height = 0, stride = 0;
    std::vector<uint8_t> data;
    std::vector<Rect> dirty;
    std::optional<float> scale;

    // A stride of 0 means a tight w * 4; a larger stride leaves padding after each row.
    static TestFrame solid(uint32_t w, uint32_t h, uint32_t bgra, uint32_t stride = 0) {
        TestFrame f{w, h, stride ? stride : w * 4, {}, {Rect{0, 0, w, h}}, std::nullopt};
        f.data.assign(size_t{f.stride} * h, 0);
        f.fill(Rect{0, 0, w, h}, bgra);
        return f;
    }
    void fill(Rect r, uint32_t bgra) {
        for (uint32_t y = r.top; y < r.bottom; ++y)
            for (uint32_t x = r.left; x < r.right; ++x) std::memcpy(&data[size_t{y} * stride + x * 4], &bgra, 4);
    }
    void randomize(Rect r, std::mt19937& rng) {
        for (uint32_t y = r.top; y < r.bottom; ++y)
            for (uint32_t x = r.left; x < r.right; ++x) {
                // Alpha is forced to 0xFF; the colour bytes are random.
                const uint32_t v = rng() | 0xFF000000u;
                std::memcpy(&data[size_t{y} * stride + x * 4], &v, 4);
            }
    }
    media::BgraFrame frame() const {
        return media::BgraFrame{scale, {}, data, dirty, width, height, stride};
    }
};

class CountingRoutine final : public ColorRoutine {
public:
    int calls = 0;
    int fail_at = -1;  // call index that fails
    std::expected<void, YuvError> bgra_to_i420(std::span<const uint8_t> src, uint32_t src_stride,
                                               const I420Target& dst) const override {
        // bgra_to_i420 is const, hence the cast. Calls are numbered from 0, and the call numbered
        // fail_at refuses instead of converting.
        const int index = const_cast<CountingRoutine*>(this)->calls++;
        if (index == fail_at) return std::unexpected(YuvError{"scripted refusal"});
        return libyuv_routine().bgra_to_i420(src, src_stride, dst);
    }
};

// Rows are packed width by width, dropping any stride padding.
std::vector<uint8_t> copy_y(const media::I420View& v) {
    std::vector<uint8_t> out;
    for (uint32_t y = 0; y < v.height; ++y)
        out.insert(out.end(), v.y.begin() + size_t{y} * v.y_stride, v.y.begin() + size_t{y} * v.y_stride + v.width);
    return out;
}

// Y, then U, then V, with chroma at half the width and height.
std::vector<uint8_t> copy_all(const media::I420View& v) {
    std::vector<uint8_t> out = copy_y(v);
    for (auto plane : {v.u, v.v})
        for (uint32_t y = 0; y < v.height / 2; ++y)
            out.insert(out.end(), plane.begin() + size_t{y} * v.uv_stride,
                       plane.begin() + size_t{y} * v.uv_stride + v.width / 2);
    return out;
}

TEST(Converter, RefusesBadFrames) {
    Converter c;
    struct Case {
        TestFrame frame;
        const char* text;
        const char* debug;
    };
    // Each case trips one check of convert, in order: zero width, stride 15 below 16, 75 of the 76
    // bytes needed for stride 20 and 4 rows, and a width that is 0 once made even.
    TestFrame zero = TestFrame::solid(4, 4, 0);
    zero.width = 0;
    zero.height = 600;
    TestFrame narrow_stride = TestFrame::solid(4, 4, 0);
    narrow_stride.stride = 15;
    TestFrame short_data = TestFrame::solid(4, 4, 0, 20);
    short_data.data.resize(20 * 3 + 15);
    TestFrame one_wide = TestFrame::solid(1, 600, 0);
    const Case cases[] = {
        {zero, "invalid frame: zero dimension", "Frame(InvalidFrame(\"zero dimension\"))"},
        {narrow_stride, "invalid frame: stride smaller than width * 4",
         "Frame(InvalidFrame(\"stride smaller than width * 4\"))"},
        {short_data, "invalid frame: pixel buffer shorter than stride * height",
         "Frame(InvalidFrame(\"pixel buffer shorter than stride * height\"))"},
        {one_wide, "frame too small to convert (1x600)", "TooSmall(1, 600)"},
    };
    for (const auto& k : cases) {
        const auto got = c.convert(k.frame.frame());
        ASSERT_FALSE(got.has_value()) << k.text;
        EXPECT_EQ(to_string(got.error()), k.text);
        EXPECT_EQ(fmt::format("{}", got.error()), k.text);
        EXPECT_EQ(debug_string(got.error()), k.debug);
    }
    // No refused frame leaves a picture behind.
    EXPECT_FALSE(c.view().has_value());
    // The last row may end right after its last pixel.
    TestFrame exact = TestFrame::solid(4, 4, 0xFF808080u, 20);
    // 76 bytes: the last row stops right after its 16 pixel bytes and is still accepted.
    exact.data.resize(20 * 3 + 16);
    EXPECT_TRUE(c.convert(exact.frame()).has_value());
}

TEST(Converter, FirstFrameBuildsTheOutputAndOddEdgesAreIgnored) {
    std::mt19937 rng(1);
    TestFrame odd = TestFrame::solid(1921, 1081, 0);
    odd.randomize(Rect{0, 0, 1921, 1081}, rng);
    Converter c;
    const auto view = c.convert(odd.frame());
    ASSERT_TRUE(view.has_value());
    // The odd last column and row are dropped, and the output is not scaled.
    EXPECT_EQ(view->width, 1920u);
    EXPECT_EQ(view->height, 1080u);
    EXPECT_EQ(view->y_stride, 1920u);
    EXPECT_EQ(view->uv_stride, 960u);
    EXPECT_FALSE(c.scaling());

    TestFrame even = TestFrame::solid(1920, 1080, 0);
    // The same pixels without the odd edges must give the very same planes from a fresh converter.
    for (uint32_t y = 0; y < 1080; ++y)
        std::memcpy(&even.data[size_t{y} * even.stride], &odd.data[size_t{y} * odd.stride], 1920 * 4);
    Converter d;
    EXPECT_EQ(copy_all(*d.convert(even.frame())), copy_all(*view));
}

TEST(Converter, DirtyRectanglesAreRoundedOutAndClamped) {
    constexpr uint32_t gray = 0xFF808080u, white = 0xFFFFFFFFu;
    struct Case {
        Rect dirty;
        Rect converted;  // empty: nothing
    };
    const Case cases[] = {
        {{3, 5, 7, 9}, {2, 4, 8, 10}},
        {{1919, 0, 1921, 2}, {1918, 0, 1920, 2}},
        {{1930, 10, 1990, 20}, {}},
        {{5, 1079, 6, 1200}, {4, 1078, 6, 1080}},
    };
    for (const auto& k : cases) {
        // Gray gives Y 126 and white gives Y 235. The whole frame turns white, but only the dirty
        // rectangle, rounded and clamped, may read 235.
        TestFrame f = TestFrame::solid(1920, 1080, gray);
        Converter c;
        ASSERT_TRUE(c.convert(f.frame()));
        f.fill(Rect{0, 0, 1920, 1080}, white);
        f.dirty = {k.dirty};
        const auto view = c.convert(f.frame());
        ASSERT_TRUE(view);
        const auto y = copy_y(*view);
        for (uint32_t row = 0; row < 1080; ++row)
            for (uint32_t col = 0; col < 1920; ++col) {
                const bool inside = col >= k.converted.left && col < k.converted.right && row >= k.converted.top &&
                                    row < k.converted.bottom;
                ASSERT_EQ(y[row * 1920 + col], inside ? 235 : 126) << col << "," << row;
            }
    }
}

TEST(Converter, AShortLastRowGivesTheSamePicture) {
    std::mt19937 rng(2);
    TestFrame full = TestFrame::solid(64, 40, 0, 64 * 4 + 32);
    full.randomize(Rect{0, 0, 64, 40}, rng);
    TestFrame tight = full;
    // The tight copy ends right after the last pixel of row 39, with a 288-byte stride but a
    // 256-byte last row, which forces the scratch path. Every rectangle touches the bottom, and
    // the last one covers only the final 2 rows.
    tight.data.resize(size_t{tight.stride} * 39 + 64 * 4);
    for (const Rect dirty : {Rect{0, 0, 64, 40}, Rect{6, 30, 20, 40}, Rect{10, 38, 12, 40}}) {
        Converter a, b;
        TestFrame fa = full, fb = tight;
        ASSERT_TRUE(a.convert(fa.frame()));
        ASSERT_TRUE(b.convert(fb.frame()));
        fa.randomize(dirty, rng);
        // The same new pixels go into both frames, row by row over each frame's stride.
        for (uint32_t y = dirty.top; y < dirty.bottom; ++y)
            std::memcpy(&fb.data[size_t{y} * fb.stride + dirty.left * 4], &fa.data[size_t{y} * fa.stride + dirty.left * 4],
                        dirty.width() * 4);
        fa.dirty = fb.dirty = {dirty};
        EXPECT_EQ(copy_all(*a.convert(fa.frame())), copy_all(*b.convert(fb.frame())));
    }
}

TEST(Converter, UnchangedFramesConvertNothingAndNewScalesRebuild) {
    CountingRoutine routine;
    Converter c(routine);
    TestFrame f = TestFrame::solid(640, 480, 0xFF102030u);
    f.scale = 1.0f;
    // The first frame converts the whole picture in one routine call.
    const uint8_t first_y = c.convert(f.frame())->y[0];
    EXPECT_EQ(routine.calls, 1);
    f.dirty.clear();
    // With no dirty rectangles the white pixels are never read, so the picture stays the first
    // one.
    f.fill(Rect{0, 0, 640, 480}, 0xFFFFFFFFu);
    const auto same = c.convert(f.frame());
    EXPECT_EQ(routine.calls, 1);
    EXPECT_EQ(copy_y(*same)[0], first_y);  // still the first picture

    // Each scale differs from the one before, including going to none and back. Each frame
    // therefore rebuilds and converts once, picking up the white.
    for (std::optional<float> scale : {std::optional<float>(1.5f), std::optional<float>(), std::optional<float>(1.0f)}) {
        f.scale = scale;
        const int before = routine.calls;
        const auto rebuilt = c.convert(f.frame());
        ASSERT_TRUE(rebuilt);
        EXPECT_EQ(routine.calls, before + 1);
        EXPECT_EQ(rebuilt->width, 640u);
        EXPECT_EQ(copy_y(*rebuilt)[0], 235);
    }
}

TEST(Converter, RoutineFailureKeepsTheNewShapeAndEarlierRectangles) {
    CountingRoutine routine;
    Converter c(routine);
    TestFrame f = TestFrame::solid(64, 64, 0xFF000000u);
    ASSERT_TRUE(c.convert(f.frame()));
    f.fill(Rect{0, 0, 64, 64}, 0xFFFFFFFFu);
    f.dirty = {Rect{0, 0, 8, 8}, Rect{16, 16, 24, 24}};
    // Call 0 was the first frame. In the second frame, call 1 converts the first rectangle and
    // call 2, for the second rectangle, is refused.
    routine.fail_at = 2;
    const auto got = c.convert(f.frame());
    ASSERT_FALSE(got);
    EXPECT_EQ(to_string(got.error()), "color conversion failed: scripted refusal");
    ASSERT_NE(got.error().source(), nullptr);
    // The first rectangle keeps its white Y 235; the refused second one still holds black's 16.
    const auto y = copy_y(*c.view());
    EXPECT_EQ(y[0], 235);
    EXPECT_EQ(y[16 * 64 + 16], 16);
}

TEST(Converter, MaximumSize) {
    Converter c;
    // 0 and 1 are raised to 2 x 2. With no frame yet every call returns false, even for 1280 x
    // 720.
    EXPECT_FALSE(c.set_max_size(0, 1));
    EXPECT_EQ(c.max_size(), (media::Size{2, 2}));
    EXPECT_FALSE(c.set_max_size(2, 2));
    ASSERT_TRUE(c.set_max_size(1280, 720) == false);

    std::mt19937 rng(3);
    TestFrame f = TestFrame::solid(3840, 2160, 0);
    // The 3840 x 2160 frame has scale 1.0 and is fitted to 1280 wide on its first conversion.
    f.scale = 1.0f;
    f.randomize(Rect{0, 0, 3840, 2160}, rng);
    const auto first = c.convert(f.frame());
    ASSERT_TRUE(first);
    EXPECT_EQ(first->width, 1280u);
    const auto small = copy_all(*first);

    Converter d;
    const auto full = d.convert(f.frame());
    ASSERT_TRUE(full);
    EXPECT_EQ(full->width, 1920u);
    // Lowering the maximum after a frame rescales the kept picture, which must match converting at
    // 1280 from the start.
    EXPECT_TRUE(d.set_max_size(1280, 720));
    EXPECT_EQ(d.view()->width, 1280u);
    EXPECT_EQ(copy_all(*d.view()), small);
    // 720 and 721 high fit the source to the same output, so nothing changes.
    EXPECT_FALSE(d.set_max_size(1280, 721));  // same output
    // Raising the maximum to the source size drops scaling, and the kept full-size picture must
    // match a fresh full-size conversion.
    EXPECT_TRUE(d.set_max_size(3840, 2160));
    EXPECT_FALSE(d.scaling());
    Converter e;
    e.set_max_size(3840, 2160);
    EXPECT_EQ(copy_all(*d.view()), copy_all(*e.convert(f.frame())));
}

// The scaled picture against the area-weighted mean of the full-size one.
TEST(Converter, ScaledOutputIsTheAreaWeightedMean) {
    std::mt19937 rng(4);
    TestFrame f = TestFrame::solid(288, 180, 0);
    f.randomize(Rect{0, 0, 288, 180}, rng);
    Converter full_size;
    // Set to the picture's own size, so big is unscaled.
    full_size.set_max_size(288, 180);
    const auto big = copy_y(*full_size.convert(f.frame()));
    Converter c;
    c.set_max_size(192, 120);
    const auto view = c.convert(f.frame());
    ASSERT_TRUE(view);
    ASSERT_EQ(view->width, 192u);
    const auto small = copy_y(*view);
    for (uint32_t y = 0; y < 120; ++y)
        for (uint32_t x = 0; x < 192; ++x) {
            double sum = 0;
            // 288 -> 192 and 180 -> 120 have ratio 1.5. Output pixel x covers source [1.5x, 1.5x +
            // 1.5), which meets at most two columns from floor(1.5x); for x = 1 that is column 1
            // with weight 0.5 and column 2 with weight 1.
            for (uint32_t r = y * 3 / 2; r < std::min(180u, y * 3 / 2 + 2); ++r)
                for (uint32_t col = x * 3 / 2; col < std::min(288u, x * 3 / 2 + 2); ++col) {
                    const double wx = std::max(0.0, std::min(col + 1.0, (x + 1) * 1.5) - std::max(double(col), x * 1.5));
                    const double wy = std::max(0.0, std::min(r + 1.0, (y + 1) * 1.5) - std::max(double(r), y * 1.5));
                    if (wx > 0 && wy > 0) sum += wx * wy * big[r * 288 + col];
                }
            // The weights sum to 1.5 * 1.5 = 2.25, and a difference of 1 allows for rounding.
            ASSERT_NEAR(small[y * 192 + x], sum / 2.25, 1.0) << x << "," << y;
        }
}

// BT.601 limited range on flat colours.
TEST(Converter, Bt601LimitedRange) {
    struct Case {
        uint32_t bgra;
        int y, u, v;
    };
    // Each uint32 is stored as B, G, R, A bytes on a little-endian machine, so the last three
    // cases are red, green and blue. Chroma is allowed 2 of difference, luma 1.
    const Case cases[] = {
        {0xFF000000u, 16, 128, 128}, {0xFFFFFFFFu, 235, 128, 128}, {0xFFFF0000u, 81, 90, 240},
        {0xFF00FF00u, 145, 54, 34},  {0xFF0000FFu, 41, 240, 110},
    };
    for (const auto& k : cases) {
        Converter c;
        const auto view = c.convert(TestFrame::solid(16, 16, k.bgra).frame());
        ASSERT_TRUE(view);
        EXPECT_NEAR(view->y[0], k.y, 1) << std::hex << k.bgra;
        EXPECT_NEAR(view->u[0], k.u, 2) << std::hex << k.bgra;
        EXPECT_NEAR(view->v[0], k.v, 2) << std::hex << k.bgra;
    }
}

// Converting only the dirty rectangles, scaled or not, ends with the same
// picture as converting the last frame whole.
TEST(Converter, IncrementalEqualsWhole) {
    std::mt19937 rng(5);
    // The sizes are scaled by 1.5, unscaled, halved, cut to a third, and fitted within a maximum
    // that no whole ratio reaches.
    for (auto [w, h, mw, mh] : {std::array{288u, 180u, 192u, 120u}, std::array{300u, 200u, 300u, 200u},
                                std::array{240u, 120u, 120u, 60u}, std::array{270u, 180u, 90u, 60u},
                                std::array{250u, 150u, 77u, 41u}}) {
        Converter c;
        c.set_max_size(mw, mh);
        TestFrame f = TestFrame::solid(w, h, 0);
        f.randomize(Rect{0, 0, w, h}, rng);
        ASSERT_TRUE(c.convert(f.frame()));
        for (int step = 0; step < 20; ++step) {
            f.dirty.clear();
            for (int n = 0; n < 3; ++n) {
                // Three random rectangles per step. Each one is non-empty and inside the frame,
                // with its right edge in (l, w] and its bottom in (t, h], and it may have odd
                // edges.
                const uint32_t l = rng() % w, t = rng() % h;
                const Rect r{l, t, uint32_t(l + 1 + rng() % (w - l)), uint32_t(t + 1 + rng() % (h - t))};
                f.randomize(r, rng);
                f.dirty.push_back(r);
            }
            ASSERT_TRUE(c.convert(f.frame()));
        }
        // The reference is a fresh converter given only the final frame.
        Converter whole;
        whole.set_max_size(mw, mh);
        EXPECT_EQ(copy_all(*c.view()), copy_all(*whole.convert(f.frame()))) << w << "x" << h;
    }
}

// The converter works in bands of rows; the result must be the whole
// full-size picture scaled in one go.
TEST(Converter, BandsGiveTheWholePictureScaled) {
    std::mt19937 rng(9);
    for (auto [w, h, max_w, max_h] : {std::array{600u, 450u, 400u, 300u}, std::array{576u, 324u, 384u, 216u},
                                      std::array{502u, 398u, 301u, 211u}}) {
        TestFrame f = TestFrame::solid(w, h, 0);
        f.randomize(Rect{0, 0, w, h}, rng);
        Converter full_size;
        full_size.set_max_size(w, h);
        // The unscaled picture, which full_size keeps for the second half.
        const media::I420View big = *full_size.convert(f.frame());
        ASSERT_EQ(big.width, w);

        Converter c;
        c.set_max_size(max_w, max_h);
        const media::I420View out = *c.convert(f.frame());
        const uint32_t mw = out.width, mh = out.height;
        ASSERT_LT(mw, w);
        media::I420Planes expected = media::I420Planes::create(mw, mh);
        media::PlaneScaler luma(w, h, mw, mh);
        media::PlaneScaler chroma(w / 2, h / 2, mw / 2, mh / 2);
        // The reference is the whole full-size picture scaled in one call with the scalar body,
        // luma and both chroma planes.
        luma.scale_with(media::ScalerBody::Scalar, big.y, w, expected.y, mw, Rect{0, 0, mw, mh});
        chroma.scale_with(media::ScalerBody::Scalar, big.u, w / 2, expected.u, mw / 2, Rect{0, 0, mw / 2, mh / 2});
        chroma.scale_with(media::ScalerBody::Scalar, big.v, w / 2, expected.v, mw / 2, Rect{0, 0, mw / 2, mh / 2});
        EXPECT_EQ(copy_all(out), copy_all(expected.view())) << w << "x" << h;

        // A changed rectangle that starts and ends inside bands.
        const Rect changed{37, 51, 411, 277};
        // For the first two sizes the bands are 48 rows, and 51 and 277 each fall inside one, so
        // the first and last bands are partial.
        f.randomize(changed, rng);
        f.dirty = {changed};
        // full_size converts only the changed rectangle, while the reference planes are rescaled
        // whole.
        const media::I420View big2 = *full_size.convert(f.frame());
        luma.scale_with(media::ScalerBody::Scalar, big2.y, w, expected.y, mw, Rect{0, 0, mw, mh});
        chroma.scale_with(media::ScalerBody::Scalar, big2.u, w / 2, expected.u, mw / 2, Rect{0, 0, mw / 2, mh / 2});
        chroma.scale_with(media::ScalerBody::Scalar, big2.v, w / 2, expected.v, mw / 2, Rect{0, 0, mw / 2, mh / 2});
        // The scaled converter must end with the same bytes even though rows at band edges are
        // computed again.
        EXPECT_EQ(copy_all(*c.convert(f.frame())), copy_all(expected.view())) << w << "x" << h;
    }
}

// Never yields a frame; only its description is used.
class FixedSource final : public capture::CaptureSource {
public:
    capture::NextFrame next_frame(base::Duration) override { return std::nullopt; }
    std::string describe() const override { return "synthetic static (64x64)"; }
    media::FrameChanges changes() const override { return {}; }
    uint64_t reopens() const override { return 0; }
};

class FakeGpu final : public GpuPath {
public:
    // Points at the test's pair, where set_max_size records what it was asked.
    std::pair<uint32_t, uint32_t>* asked;
    explicit FakeGpu(std::pair<uint32_t, uint32_t>* a) : asked(a) {}
    std::string describe() const override { return "DXGI desktop duplication: DISPLAY1 (1920x1080, scale 100%)"; }
    std::optional<media::I420View> i420() const override { return std::nullopt; }
    std::optional<media::LumaView> luma() const override { return std::nullopt; }
    void set_max_size(uint32_t w, uint32_t h) override { *asked = {w, h}; }
    std::expected<std::optional<capture::GpuI420Frame>, capture::CaptureError> next_i420(base::Duration) override {
        return std::nullopt;
    }
    media::FrameChanges changes() const override { return {}; }
};

TEST(VideoSource, DescribesItsPathAndHasNoPictureBeforeTheFirstFrame) {
    VideoSource cpu = VideoSource::cpu(std::make_unique<FixedSource>());
    EXPECT_EQ(cpu.describe(), "synthetic static (64x64) (CPU convert)");
    EXPECT_FALSE(cpu.i420());
    EXPECT_FALSE(cpu.luma());
    // No frame yet, so the CPU path reports no size change.
    EXPECT_FALSE(cpu.set_max_size(1280, 720));
    // Converting through cpu_path gives the source its first picture.
    ASSERT_TRUE(cpu.cpu_path()->converter.convert(TestFrame::solid(64, 64, 0).frame()));
    ASSERT_TRUE(cpu.luma());
    EXPECT_EQ(cpu.luma()->stride, 64u);
    EXPECT_EQ(cpu.i420()->width, 64u);

    std::pair<uint32_t, uint32_t> asked{};
    VideoSource gpu = VideoSource::gpu(std::make_unique<FakeGpu>(&asked));
    EXPECT_EQ(gpu.describe(), "DXGI desktop duplication: DISPLAY1 (1920x1080, scale 100%) (GPU convert)");
    EXPECT_FALSE(gpu.i420());
    // The GPU path reports a change and passes (0, 1) through unchanged.
    EXPECT_TRUE(gpu.set_max_size(0, 1));
    EXPECT_EQ(asked, (std::pair<uint32_t, uint32_t>{0, 1}));
}

}  // namespace
}  // namespace convert
