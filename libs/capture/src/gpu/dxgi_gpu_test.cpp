// The GPU path of the desktop duplication source: over the scripted
// duplication layer with the real GL device and the scripted one, and over a
// private Xvfb.
#include <gtest/gtest.h>

#include <chrono>

#include "base-testing/simulated_clock.h"
#include "capture/dxgi.h"
#include "platform/d3d11/fake.h"
#include "platform/d3d11/gl.h"
#include "platform/dxgi/fake.h"
#include "platform/dxgi/testing/xvfb.h"
#include "platform/dxgi/x11.h"

namespace capture {
namespace {

namespace hresult = platform::hresult;
using platform::HResult;
using platform::WinError;
namespace d3d = platform::d3d11;
namespace dx = platform::dxgi;
using media::Rect;
using std::chrono::milliseconds;

// Software renderers are allowed so the real GL tests also run on machines without a GPU.
std::shared_ptr<d3d::Api> gl() { return d3d::gl_api({.allow_software_renderer = true}); }

// `clock` outlives the source.
DxgiEnvironment fake_environment(std::shared_ptr<dx::fake::System> system, base::Clock& clock) {
    // The clock is only pointed to, so it must outlive the source.
    return {dx::fake::make_api(std::move(system)), &clock};
}

// Y of an opaque colour 0xRRGGBB, as the conversion computes it.
int luma_of(uint32_t rgb) {
    // Same formula and rounding as the shader; pure red 0xFF0000 gives floor(0.319533 * 255 + 0.5)
    // = 81.
    const double r = ((rgb >> 16) & 0xFF) / 255.0;
    const double g = ((rgb >> 8) & 0xFF) / 255.0;
    const double b = (rgb & 0xFF) / 255.0;
    return static_cast<int>(std::floor((0.256788 * r + 0.504129 * g + 0.097906 * b + 16.0 / 255) * 255 + 0.5));
}

// Reads a Y sample through the plane stride.
uint8_t sample(const GpuI420Frame& f, uint32_t x, uint32_t y) { return f.y[size_t{y} * f.y_stride + x]; }

// A 64x48 black desktop at a 32x24 policy is converted at ratio 2. The duplication side creates
// one texture, the staging copy.
TEST(DxgiGpu, FramesAreConvertedAtThePolicySize) {
    base::SimulatedClock clock;
    auto system = dx::fake::System::single(64, 48);
    system->output().background = 0xFF000000;
    auto source = Dxgi::create_gpu(0, media::fit_within(32, 24), fake_environment(system, clock), gl());
    ASSERT_TRUE(source) << to_string(source.error());
    Dxgi& dxgi = **source;
    EXPECT_EQ(dxgi.describe().substr(0, 26), "DXGI desktop duplication: ");
    // One CPU copy of the desktop: the converter reads back through the
    // session's staging texture.
    EXPECT_EQ(system->count("CreateTexture2D"), 1u);

    // The first frame has no dirty list, so the whole output is reported changed and black gives
    // luma 16.
    system->output().frames.push_back({});
    auto first = dxgi.next_i420(base::Duration::zero());
    ASSERT_TRUE(first);
    ASSERT_TRUE(*first);
    EXPECT_EQ((*first)->size, (media::Size{32, 24}));
    ASSERT_EQ((*first)->changed.size(), 1u);
    EXPECT_EQ((*first)->changed[0], (Rect{0, 0, 32, 24}));
    EXPECT_EQ(sample(**first, 5, 5), 16);

    dx::fake::Frame paint;
    paint.paint = dx::WinRect{11, 11, 30, 20};
    paint.paint_bgra = 0xFFFFFFFF;
    paint.dirty = {dx::WinRect{11, 11, 30, 20}};
    system->output().frames.push_back(paint);
    auto second = dxgi.next_i420(base::Duration::zero());
    ASSERT_TRUE(second && *second);
    ASSERT_EQ((*second)->changed.size(), 1u);
    // The dirty source area (11, 11)..(30, 20) at ratio 2 spans output 5.5..15 by 5.5..10, widened
    // to even bounds (4, 4)..(16, 10).
    EXPECT_EQ((*second)->changed[0], (Rect{4, 4, 16, 10}));
    EXPECT_EQ(sample(**second, 6, 6), 235);
    EXPECT_EQ(sample(**second, 20, 6), 16);  // kept from the first frame
    EXPECT_EQ(sample(**second, 5, 5), 71);  // a quarter of its footprint is white: 16 + 219 / 4
    ASSERT_TRUE(dxgi.gpu_frame());
    EXPECT_EQ(dxgi.changes().dirty.size(), 1u);

    // With no frame queued, the call succeeds with an empty result. A GPU-path source then refuses
    // the CPU frame call.
    EXPECT_FALSE(*dxgi.next_i420(base::Duration::zero()));  // nothing new
    const auto wrong = dxgi.next_frame(base::Duration::zero());
    ASSERT_FALSE(wrong);
    EXPECT_EQ(to_string(wrong.error()), "invalid capture configuration: GPU conversion is on (use next_i420)");
}

// A source from plain create has no policy, so next_i420 is refused.
TEST(DxgiGpu, NextI420WithoutPolicyIsRefused) {
    base::SimulatedClock clock;
    auto system = dx::fake::System::single(64, 48);
    auto source = Dxgi::create(0, fake_environment(system, clock));
    ASSERT_TRUE(source);
    const auto result = (*source)->next_i420(base::Duration::zero());
    ASSERT_FALSE(result);
    EXPECT_EQ(to_string(result.error()), "invalid capture configuration: GPU conversion is off (use Dxgi::new_gpu)");
}

// A compile failure surfaces with the compiler log appended. A device failure gets the
// device-creation prefix and its code.
TEST(DxgiGpu, OpeningFailsWithTheConvertersError) {
    base::SimulatedClock clock;
    auto system = dx::fake::System::single(64, 48);
    d3d::FakeScript script;
    script.failures.push_back({"D3DCompile", 1, {hresult::kFail, "compile failed"}});
    script.compile_messages = "dxgi_gpu.glsl:1: error";
    auto source = Dxgi::create_gpu(0, media::fit_within(32, 24), fake_environment(system, clock),
                                   std::make_shared<d3d::FakeApi>(script));
    ASSERT_FALSE(source);
    EXPECT_EQ(to_string(source.error()),
              "capture backend: D3DCompile: compile failed (0x80004005) dxgi_gpu.glsl:1: error");

    d3d::FakeScript no_device;
    no_device.create_device_failure = WinError{hresult::kDxgiUnsupported, "no GPU"};
    auto refused = Dxgi::create_gpu(0, media::fit_within(32, 24), fake_environment(system, clock),
                                    std::make_shared<d3d::FakeApi>(no_device));
    ASSERT_FALSE(refused);
    EXPECT_EQ(to_string(refused.error()), "capture backend: D3D11CreateDevice: no GPU (0x887A0004)");
}

// Each duplication on a Wayland desktop asks the person in the system's
// dialog; a machine without a GPU must not ask for the GPU path and then
// again for the CPU one.
TEST(DxgiGpu, NoGpuDeviceFailsBeforeAnyDuplicationIsMade) {
    // The GPU check runs before duplication, so a refused device means no duplication call was
    // ever made.
    base::SimulatedClock clock;
    auto system = dx::fake::System::single(64, 48);
    d3d::FakeScript no_device;
    no_device.create_device_failure = WinError{hresult::kDxgiUnsupported, "no GPU"};
    auto refused = Dxgi::create_gpu(0, media::fit_within(32, 24), fake_environment(system, clock),
                                    std::make_shared<d3d::FakeApi>(no_device));
    ASSERT_FALSE(refused);
    EXPECT_EQ(system->count("DuplicateOutput1") + system->count("DuplicateOutput"), 0u);
}

// The test is skipped when the strict layer opens a device. Otherwise the strict layer must turn
// down the software renderer that the lenient probe opened.
TEST(DxgiGpu, SoftwareRendererFailsTheOpeningUnlessAllowed) {
    auto probe = gl()->create_device();
    ASSERT_TRUE(probe);
    if (d3d::gl_api()->create_device()) GTEST_SKIP() << "this machine has a GPU";
    base::SimulatedClock clock;
    auto system = dx::fake::System::single(64, 48);
    auto source = Dxgi::create_gpu(0, media::fit_within(32, 24), fake_environment(system, clock), d3d::gl_api());
    ASSERT_FALSE(source);
    EXPECT_EQ(source.error().kind, CaptureError::Kind::Backend);
    EXPECT_NE(to_string(source.error()).find("is a software renderer, not a GPU (0x887A0004)"), std::string::npos);
}

TEST(DxgiGpu, FailedMappingReopensForALostDeviceAndFailsOtherwise) {
    struct Case {
        HResult code;
        bool fails;
    };
    // A removed device is treated as a lost session and reopened, while any other mapping failure
    // is returned to the caller.
    for (const Case c : {Case{hresult::kDxgiDeviceRemoved, false}, Case{hresult::kOutOfMemory, true}}) {
        base::SimulatedClock clock;
        auto system = dx::fake::System::single(64, 48);
        d3d::FakeScript script;
        script.failures.push_back({"Map", 4, {c.code, "mapping failed"}});  // the second frame's Y plane
        auto api = std::make_shared<d3d::FakeApi>(script);
        auto source = Dxgi::create_gpu(0, media::fit_within(64, 48), fake_environment(system, clock), api);
        ASSERT_TRUE(source);
        system->output().frames.push_back({});
        ASSERT_TRUE((*source)->next_i420(base::Duration::zero()).value());
        dx::fake::Frame frame;
        frame.dirty = {dx::WinRect{0, 0, 8, 8}};
        system->output().frames.push_back(frame);
        const auto result = (*source)->next_i420(base::Duration::zero());
        // After a failed mapping, no frame is offered in either case.
        EXPECT_FALSE((*source)->gpu_frame());
        if (c.fails) {
            ASSERT_FALSE(result);
            // A non-device failure is reported with the capture prefix, its description and code.
            EXPECT_EQ(to_string(result.error()), "capture backend: capture: mapping failed (0x8007000E)");
        } else {
            ASSERT_TRUE(result);
            // The lost device yields no frame but no error. The next call opens a second
            // duplication and counts one reopen.
            EXPECT_FALSE(*result);
            EXPECT_EQ(system->count("DuplicateOutput1"), 1u);
            ASSERT_TRUE((*source)->next_i420(base::Duration::zero()));  // reopens
            EXPECT_EQ((*source)->reopens(), 1u);
        }
    }
}

// A real 320x200 X display converted at 160x100, ratio 2, through the GL device.
TEST(DxgiGpu, RealDisplayOverXvfb) {
    auto server = dx::testing::Xvfb::start({320, 200, 24});
    ASSERT_TRUE(server) << server.error();
    DxgiEnvironment env{dx::x11_api((*server)->display()), &base::system_clock()};
    ASSERT_TRUE((*server)->fill_rect(0, 0, 320, 200, 0x000000));
    auto source = Dxgi::create_gpu(0, media::fit_within(160, 100), std::move(env), gl());
    ASSERT_TRUE(source) << to_string(source.error());
    Dxgi& dxgi = **source;

    auto first = dxgi.next_i420(milliseconds(500));
    ASSERT_TRUE(first && *first);
    EXPECT_EQ((*first)->size, (media::Size{160, 100}));
    EXPECT_EQ(sample(**first, 80, 50), 16);

    ASSERT_TRUE((*server)->fill_rect(40, 20, 100, 60, 0xFF0000));
    std::optional<GpuI420Frame> painted;
    // The X server's drawing reaches the duplication asynchronously, so the test polls up to 100
    // times, 20 ms each, until the painted sample leaves black.
    for (int i = 0; i < 100 && !painted; ++i) {
        auto next = dxgi.next_i420(milliseconds(20));
        ASSERT_TRUE(next) << to_string(next.error());
        if (*next && sample(**next, 30, 20) != 16) painted = *next;
    }
    ASSERT_TRUE(painted);
    // One level of tolerance covers the GPU's float rounding; a sample away from the painted area
    // stays black.
    EXPECT_NEAR(sample(*painted, 30, 20), luma_of(0xFF0000), 1);
    EXPECT_EQ(sample(*painted, 10, 5), 16);
    // Red pushes V well above neutral and keeps U at or below 128.
    EXPECT_EQ(painted->u[size_t{15} * painted->uv_stride + 20] > 128, false);  // red has little blue
    EXPECT_GT(painted->v[size_t{15} * painted->uv_stride + 20], 200);
}

}  // namespace
}  // namespace capture
