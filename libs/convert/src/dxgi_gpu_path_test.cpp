// The video source's GPU path over the scripted duplication layer and the
// real GL device (a software renderer allowed).
#include <gtest/gtest.h>

#include "base-testing/simulated_clock.h"
#include "capture/dxgi.h"
#include "convert/video_source.h"
#include "platform/d3d11/gl.h"
#include "platform/dxgi/fake.h"

namespace convert {
namespace {

namespace dx = platform::dxgi;

// A 64 x 48 fake output is captured through GpuPath with a simulated clock, and the source's views
// must follow the frames that next_i420 produces.
TEST(DxgiGpuPath, CapturesThroughTheMappedPlanesAndReopensAtANewSize) {
    auto system = dx::fake::System::single(64, 48);
    base::SimulatedClock clock;
    capture::DxgiEnvironment env{dx::fake::make_api(system), &clock};
    auto dxgi = capture::Dxgi::create_gpu(0, media::fit_within(1920, 1080), std::move(env),
                                          platform::d3d11::gl_api({.allow_software_renderer = true}));
    ASSERT_TRUE(dxgi) << to_string(dxgi.error());
    VideoSource source = VideoSource::gpu(dxgi_gpu_path(std::move(*dxgi)));
    EXPECT_EQ(source.describe(), "DXGI desktop duplication: \\\\.\\DISPLAY1 on Fake Graphics (64x48, scale 100%) (GPU convert)");
    // No frame has been stepped yet, so both views are empty.
    EXPECT_FALSE(source.i420());
    EXPECT_FALSE(source.luma());

    GpuPath& gpu = *source.gpu_path()->path;
    // Queues one fake frame, so a zero timeout still yields it.
    system->output().frames.push_back({});
    auto frame = gpu.next_i420(base::Duration::zero());
    ASSERT_TRUE(frame && *frame);
    ASSERT_TRUE(source.i420());
    EXPECT_EQ(source.i420()->width, 64u);
    // The data pointer is the same, so the view maps the frame's own planes rather than copying
    // them.
    EXPECT_EQ(source.i420()->y.data(), (*frame)->y.data());
    ASSERT_TRUE(source.luma());
    EXPECT_EQ(source.luma()->stride, (*frame)->y_stride);
    EXPECT_EQ(gpu.changes().size, (media::Size{64, 48}));

    // A 32 x 24 limit makes the reopened session deliver the next frame at half size, 32 x 24.
    EXPECT_TRUE(source.set_max_size(32, 24));
    EXPECT_FALSE(source.i420());  // the session is closed until the next frame step
    system->output().frames.push_back({});
    auto reopened = gpu.next_i420(base::Duration::zero());
    ASSERT_TRUE(reopened && *reopened);
    EXPECT_EQ((*reopened)->size, (media::Size{32, 24}));
    EXPECT_EQ(source.i420()->width, 32u);
}

}  // namespace
}  // namespace convert
