// The GPU converter on the real GL device (a software renderer in CI,
// allowed explicitly), checked against an exact model of the area-weighted
// mean with BT.601 limited range.
#include <gtest/gtest.h>

#include <cmath>

#include "gpu/compute_converter.h"
#include "platform/d3d11/gl.h"
#include "video/detector_test_support.h"

namespace capture {
namespace {

namespace hresult = platform::hresult;
namespace d3d = platform::d3d11;
using media::Rect;
using media::Size;

// A BGRA desktop in system memory whose rows may carry trailing padding; for example, 300x200 with
// padding 12 gives a pitch of 1212 and 242400 bytes.
struct Desktop {
    Size size;
    uint32_t pitch;
    std::vector<uint8_t> pixels;

    Desktop(Size s, uint32_t padding = 0) : size(s), pitch(s.width * 4 + padding), pixels(size_t{pitch} * s.height) {}

    // Writes hashed bytes into every channel of the rectangle, alpha included; a different seed
    // gives different bytes, so re-noising a region really changes it.
    void noise(const Rect& r, uint32_t seed) {
        for (uint32_t y = r.top; y < r.bottom; ++y)
            for (uint32_t x = r.left * 4; x < r.right * 4; ++x)
                pixels[size_t{y} * pitch + x] = static_cast<uint8_t>(testing::hash32(x * 31u + y * 7919u + seed));
    }
    // Alpha varies with x (x * 13, wrapping at 256) while the expected planes never read it, so
    // exact results require the conversion to ignore alpha.
    void fill(uint8_t b, uint8_t g, uint8_t r) {
        for (uint32_t y = 0; y < size.height; ++y)
            for (uint32_t x = 0; x < size.width; ++x) {
                uint8_t* p = &pixels[size_t{y} * pitch + x * 4];
                p[0] = b;
                p[1] = g;
                p[2] = r;
                p[3] = static_cast<uint8_t>(x * 13);
            }
    }
    // The image spans the whole buffer, padding included, with the padded pitch as its stride.
    DesktopImage image() const { return {pixels, pitch}; }
};

// Follows the shader's to_byte: NaN becomes 0, the value is clamped to 0..1, then scaled and
// rounded half up, so 0.5 gives floor(127.5 + 0.5) = 128.
uint8_t to_byte(double v) {
    if (std::isnan(v)) return 0;
    v = std::clamp(v, 0.0, 1.0);
    return static_cast<uint8_t>(std::floor(v * 255.0 + 0.5));
}

// The exact planes for a desktop at an output size.
struct Model {
    // Y is at full output size and U and V are a quarter of it each, one sample per 2x2 block.
    std::vector<uint8_t> y, u, v;

    Model(const Desktop& d, Size dst) : y(size_t{dst.width} * dst.height), u(y.size() / 4), v(y.size() / 4) {
        // The ratios are computed in float and then widened, so footprints land where the shader's
        // float ratio puts them; 1367 / 1366 in double would shift the edges slightly.
        const double rx = static_cast<float>(d.size.width) / static_cast<float>(dst.width);
        const double ry = static_cast<float>(d.size.height) / static_cast<float>(dst.height);
        // Area-weighted mean over the source box [a, b) in pixels, with b clamped to the desktop.
        // Each pixel's weight is its overlap with the box; a box from x 1.5 to 3.0 gives pixel 1
        // weight 0.5 and pixel 2 weight 1. The result is RGB, read from BGRA bytes.
        auto mean = [&](double ax, double ay, double bx, double by, double rgb[3]) {
            bx = std::min(bx, double(d.size.width));
            by = std::min(by, double(d.size.height));
            double sum[3] = {0, 0, 0};
            double total = 0;
            // floor(a) to ceil(b) takes in the partly covered edge pixels, whose weights are below
            // 1.
            for (int yy = int(std::floor(ay)); yy < int(std::ceil(by)); ++yy) {
                const double wy = std::min(yy + 1.0, by) - std::max(double(yy), ay);
                for (int xx = int(std::floor(ax)); xx < int(std::ceil(bx)); ++xx) {
                    const double w = (std::min(xx + 1.0, bx) - std::max(double(xx), ax)) * wy;
                    const uint8_t* p = &d.pixels[size_t(yy) * d.pitch + size_t(xx) * 4];
                    sum[0] += p[2] / 255.0 * w;
                    sum[1] += p[1] / 255.0 * w;
                    sum[2] += p[0] / 255.0 * w;
                    total += w;
                }
            }
            // If the box has zero area, total is 0 and each channel becomes NaN, which to_byte
            // turns into 0.
            for (int i = 0; i < 3; ++i) rgb[i] = sum[i] / total;
        };
        // Output pixel px covers source [px * rx, (px + 1) * rx); at 720 to 480, rx is 1.5, so px
        // 1 covers 1.5 to 3.0.
        for (uint32_t py = 0; py < dst.height; ++py)
            for (uint32_t px = 0; px < dst.width; ++px) {
                double c[3];
                mean(px * rx, py * ry, (px + 1) * rx, (py + 1) * ry, c);
                // BT.601 limited-range luma: black gives 16/255 and white gives 0.858823 + 16/255,
                // which is 235 after to_byte.
                y[size_t{py} * dst.width + px] = to_byte(0.256788 * c[0] + 0.504129 * c[1] + 0.097906 * c[2] + 16.0 / 255);
            }
        // Bridges a desktop duplication session to the compute converter. Each conversion copies
        // the changed rectangles into the session's staging texture, maps that texture and hands
        // the mapped bytes to the ComputeConverter as a BGRA image. frame() returns the
        // converter's planes. The staging mapping stays open after a conversion and is closed at
        // the start of the next one or on destruction. The maker's check creates a device before
        // any session exists and parks it in shared state, so the first make uses that device
        // instead of creating a second one; later makes create their own.
        for (uint32_t py = 0; py < dst.height / 2; ++py)
            for (uint32_t px = 0; px < dst.width / 2; ++px) {
                double c[3];
                // The chroma footprint is the union of its 2x2 luma footprints, so it spans twice
                // the ratio in each direction.
                mean(2 * px * rx, 2 * py * ry, 2 * (px + 1) * rx, 2 * (py + 1) * ry, c);
                const size_t i = size_t{py} * (dst.width / 2) + px;
                u[i] = to_byte(-0.148223 * c[0] - 0.290993 * c[1] + 0.439216 * c[2] + 128.0 / 255);
                v[i] = to_byte(0.439216 * c[0] - 0.367788 * c[1] - 0.071427 * c[2] + 128.0 / 255);
            }
    }
};

// The largest difference between a mapped plane and the model's.
int worst(std::span<const uint8_t> plane, uint32_t stride, const std::vector<uint8_t>& model, uint32_t width,
          uint32_t height) {
    // Plane bytes are indexed by their mapped stride and model bytes by the plane width, so stride
    // padding in the plane is never compared.
    int worst = 0;
    for (uint32_t r = 0; r < height; ++r)
        for (uint32_t c = 0; c < width; ++c)
            worst = std::max(worst, std::abs(int(plane[size_t{r} * stride + c]) - int(model[size_t{r} * width + c])));
    return worst;
}

// One level of tolerance per sample absorbs the GPU's float arithmetic against the model's double.
void expect_matches_model(const GpuI420Frame& f, const Desktop& d) {
    const Model m(d, f.size);
    EXPECT_LE(worst(f.y, f.y_stride, m.y, f.size.width, f.size.height), 1);
    EXPECT_LE(worst(f.u, f.uv_stride, m.u, f.size.width / 2, f.size.height / 2), 1);
    EXPECT_LE(worst(f.v, f.uv_stride, m.v, f.size.width / 2, f.size.height / 2), 1);
}

// Returns null without a failure when no GL device opens, leaving the caller's ASSERT to report
// it; when conversion setup fails, the error text is attached to the EXPECT.
std::unique_ptr<ComputeConverter> open_gl(Size src, Size dst) {
    auto device = d3d::gl_api({.allow_software_renderer = true})->create_device();
    if (!device) return nullptr;
    auto converter = ComputeConverter::create(*device, src, dst);
    EXPECT_TRUE(converter) << (converter ? "" : to_string(converter.error()));
    return converter ? std::move(*converter) : nullptr;
}

// The lenient device must open. The strict one may open on real hardware; when it does not, it
// must fail as unsupported with the software-renderer text. The last check shows that "LLVM"
// inside a hardware renderer string does not make it software.
TEST(ComputeConverterGl, SoftwareRendererIsNoGpuUnlessAllowed) {
    auto lenient = d3d::gl_api({.allow_software_renderer = true})->create_device();
    ASSERT_TRUE(lenient) << lenient.error().description;
    auto strict = d3d::gl_api()->create_device();
    if (!strict) {
        EXPECT_EQ(strict.error().code, hresult::kDxgiUnsupported);
        EXPECT_NE(strict.error().description.find("is a software renderer, not a GPU"), std::string::npos);
    }
    EXPECT_TRUE(d3d::is_software_renderer("llvmpipe (LLVM 15.0.6, 256 bits)"));
    EXPECT_TRUE(d3d::is_software_renderer("softpipe"));
    EXPECT_FALSE(d3d::is_software_renderer("AMD Radeon RX 6600 (navi23, LLVM 15.0.6, DRM 3.49)"));
}

TEST(ComputeConverterGl, WholeFramesMatchTheExactMean) {
    struct Case {
        Size src, dst;
        uint32_t padding;
    };
    const Case cases[] = {
        {{64, 48}, {64, 48}, 0},     // one source pixel per sample
        {{720, 450}, {480, 300}, 0}, // 1.5 : 1
        {{300, 200}, {128, 86}, 12}, // uneven ratios, padded rows
        {{1367, 20}, {1366, 20}, 0}, // 1366 samples over 1367 columns
        {{400, 300}, {200, 150}, 0}, // odd chroma height
    };
    for (const auto& c : cases) {
        auto converter = open_gl(c.src, c.dst);
        ASSERT_TRUE(converter);
        Desktop desktop(c.src, c.padding);
        desktop.noise({0, 0, c.src.width, c.src.height}, 1);
        const Rect whole{0, 0, c.src.width, c.src.height};
        // One rectangle covering the whole source converts every output sample.
        ASSERT_TRUE(converter->convert_regions(desktop.image(), std::span(&whole, 1)));
        auto frame = converter->frame();
        ASSERT_TRUE(frame);
        EXPECT_EQ(frame->size, c.dst);
        // The trace is set after the ASSERTs, so only mismatches against the model report the
        // size.
        SCOPED_TRACE(::testing::Message() << c.src.width << "x" << c.src.height);
        expect_matches_model(*frame, desktop);
    }
}

// After a full conversion, three areas are re-noised with another seed and only those are
// converted. The whole frame must still match the model of the new desktop, so the changed output
// is refreshed and the rest is kept.
TEST(ComputeConverterGl, ChangedAreasUpdateAndTheRestIsKept) {
    const Size src{720, 450};
    const Size dst{480, 300};
    auto converter = open_gl(src, dst);
    ASSERT_TRUE(converter);
    Desktop desktop(src);
    desktop.noise({0, 0, 720, 450}, 1);
    const Rect whole{0, 0, 720, 450};
    ASSERT_TRUE(converter->convert_regions(desktop.image(), std::span(&whole, 1)));
    // A single pixel, an interior block and the bottom strip of ten rows; there are fewer than 17,
    // so each keeps its own output rectangle.
    const std::vector<Rect> changes = {{101, 57, 102, 58}, {300, 200, 451, 333}, {0, 440, 720, 450}};
    for (const auto& r : changes) desktop.noise(r, 2);
    ASSERT_TRUE(converter->convert_regions(desktop.image(), changes));
    auto frame = converter->frame();
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->changed.size(), 3u);
    expect_matches_model(*frame, desktop);
}

TEST(ComputeConverterGl, BlackAndWhiteAreExact) {
    auto converter = open_gl({64, 32}, {32, 16});
    ASSERT_TRUE(converter);
    Desktop desktop({64, 32});
    const Rect whole{0, 0, 64, 32};
    // Grey levels give neutral chroma: the U and V coefficients each sum to zero, leaving 128/255,
    // which is 128. Black gives luma 16 and white gives 235.
    for (auto [level, luma] : {std::pair{0, 16}, std::pair{255, 235}}) {
        desktop.fill(level, level, level);
        ASSERT_TRUE(converter->convert_regions(desktop.image(), std::span(&whole, 1)));
        auto f = converter->frame();
        ASSERT_TRUE(f);
        for (uint8_t s : f->y) EXPECT_EQ(s, luma);
        for (uint8_t s : f->u) EXPECT_EQ(s, 128);
        for (uint8_t s : f->v) EXPECT_EQ(s, 128);
    }
}

// The source names its entry luma, but luma calls an undefined function. Compilation must fail
// with no code and a log prefixed by the given source name.
TEST(ComputeConverterGl, CompileFailureCarriesTheCompilerLog) {
    auto device = d3d::gl_api({.allow_software_renderer = true})->create_device();
    ASSERT_TRUE(device);
    auto out = device->device->compile("#version 430 core\nvoid luma() { undefined_call(); }\n", "broken.glsl",
                                       "luma", "cs_5_0", 0);
    EXPECT_EQ(out.result, hresult::kFail);
    EXPECT_FALSE(out.code);
    EXPECT_NE(out.messages.find("broken.glsl:"), std::string::npos) << out.messages;
    // This source compiles as luma, so asking for the chroma entry must fail.
    auto missing = device->device->compile("#version 430 core\nlayout(local_size_x = 1) in;\nvoid luma() {}\n",
                                           "entry.glsl", "chroma", "cs_5_0", 0);
    EXPECT_EQ(missing.result, hresult::kFail);
}

}  // namespace
}  // namespace capture
