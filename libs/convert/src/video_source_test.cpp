// The video source's one frame call on both paths: what a frame changed, its
// size, the capture source's change information and the times it took, read
// from a simulated clock.
#include <gtest/gtest.h>

#include <chrono>
#include <expected>
#include <memory>
#include <ostream>
#include <vector>

#include "base-testing/simulated_clock.h"
#include "capture/dxgi.h"
#include "capture/synthetic_source.h"
#include "convert/video_source.h"
#include "platform/d3d11/gl.h"
#include "platform/dxgi/fake.h"

namespace media {
void PrintTo(const Rect& r, std::ostream* out) { *out << debug_string(r); }
}  // namespace media

namespace convert {
namespace {

using namespace std::chrono_literals;
using media::Rect;
namespace dx = platform::dxgi;

std::vector<Rect> list(std::span<const Rect> rects) { return {rects.begin(), rects.end()}; }

TEST(VideoSourceGrabFrame, CpuPathConvertsTheNewestFrameAndTimesTheWaitForIt) {
    base::SimulatedClock clock;
    auto synthetic = capture::SyntheticSource::create(capture::Scenario::Scroll, 640, 360, clock);
    ASSERT_TRUE(synthetic);
    const uint32_t band = synthetic->band_height();
    VideoSource source =
        VideoSource::cpu(std::make_unique<capture::SyntheticSource>(std::move(*synthetic)), Converter(), clock);

    // The first frame is the whole picture, there at once.
    auto first = source.grab_frame(0s);
    ASSERT_TRUE(first && *first);
    EXPECT_EQ(list((*first)->dirty), (std::vector<Rect>{Rect{0, 0, 640, 360}}));
    EXPECT_EQ((*first)->size, (media::Size{640, 360}));
    EXPECT_EQ((*first)->changes.size, (media::Size{640, 360}));
    EXPECT_EQ((*first)->changes.accumulated_frames, 1u);
    EXPECT_EQ((*first)->timing.capture, base::Duration::zero());
    EXPECT_EQ((*first)->timing.conversion, base::Duration::zero());
    ASSERT_TRUE(source.i420());
    EXPECT_EQ(source.i420()->width, 640u);

    // Nothing due yet: nothing comes, and a zero timeout doesn't wait.
    const base::Instant before = clock.now();
    auto none = source.grab_frame(0s);
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);
    EXPECT_EQ(clock.now(), before);

    // The source waits for its next period: that wait is the capture time,
    // and the conversion, which takes no simulated time, is timed apart.
    auto scrolled = source.grab_frame(100ms);
    ASSERT_TRUE(scrolled && *scrolled);
    EXPECT_EQ((*scrolled)->timing.capture, std::chrono::nanoseconds(16'667'000));
    EXPECT_EQ((*scrolled)->timing.conversion, base::Duration::zero());
    // The frame's own list is what was redrawn; the change information tells
    // the detector the move and the new strip apart.
    EXPECT_EQ(list((*scrolled)->dirty), (std::vector<Rect>{Rect{0, band, 640, 360}}));
    EXPECT_EQ(list((*scrolled)->changes.dirty), (std::vector<Rect>{Rect{0, 356, 640, 360}}));
    EXPECT_EQ(list((*scrolled)->changes.moved), (std::vector<Rect>{Rect{0, band, 640, 356}}));

    // Waiting in vain: nothing, after the whole timeout.
    const base::Instant waited_from = clock.now();
    auto late = source.grab_frame(5ms);
    ASSERT_TRUE(late);
    EXPECT_FALSE(*late);
    EXPECT_EQ(clock.now() - waited_from, 5ms);
}

// A 64x48 fake desktop captured on the GPU at 32x24.
std::expected<std::unique_ptr<capture::Dxgi>, capture::CaptureError> scaled_gpu_capture(
    const std::shared_ptr<dx::fake::System>& system, base::Clock& clock) {
    return capture::Dxgi::create_gpu(0, media::fit_within(32, 24),
                                     capture::DxgiEnvironment{dx::fake::make_api(system), &clock},
                                     platform::d3d11::gl_api({.allow_software_renderer = true}));
}

// Takes `cost` of simulated time for every frame step of the path it wraps.
class SlowPath final : public GpuPath {
public:
    SlowPath(std::unique_ptr<GpuPath> inner, base::SimulatedClock& clock, base::Duration cost)
        : inner_(std::move(inner)), clock_(clock), cost_(cost) {}
    std::string describe() const override { return inner_->describe(); }
    std::optional<media::I420View> i420() const override { return inner_->i420(); }
    std::optional<media::LumaView> luma() const override { return inner_->luma(); }
    void set_max_size(uint32_t width, uint32_t height) override { inner_->set_max_size(width, height); }
    std::expected<std::optional<capture::GpuI420Frame>, capture::CaptureError> next_i420(
        base::Duration timeout) override {
        clock_.advance(cost_);
        return inner_->next_i420(timeout);
    }
    media::FrameChanges changes() const override { return inner_->changes(); }

private:
    std::unique_ptr<GpuPath> inner_;
    base::SimulatedClock& clock_;
    base::Duration cost_;
};

TEST(VideoSourceGrabFrame, GpuPathGivesOutputRectanglesBesideTheDesktopsChanges) {
    base::SimulatedClock clock;
    auto system = dx::fake::System::single(64, 48);
    auto dxgi = scaled_gpu_capture(system, clock);
    ASSERT_TRUE(dxgi) << to_string(dxgi.error());
    VideoSource source =
        VideoSource::gpu(std::make_unique<SlowPath>(dxgi_gpu_path(std::move(*dxgi)), clock, 7ms), clock);

    system->output().frames.push_back({});
    auto first = source.grab_frame(0s);
    ASSERT_TRUE(first && *first);
    EXPECT_EQ(list((*first)->dirty), (std::vector<Rect>{Rect{0, 0, 32, 24}}));
    EXPECT_EQ((*first)->size, (media::Size{32, 24}));
    EXPECT_EQ((*first)->timing.capture, 7ms);
    EXPECT_EQ((*first)->timing.conversion, std::nullopt);  // done in the capture

    dx::fake::Frame painted;
    painted.paint = dx::WinRect{11, 11, 30, 20};
    painted.paint_bgra = 0xFFFFFFFF;
    painted.dirty = {dx::WinRect{11, 11, 30, 20}};
    painted.accumulated_frames = 3;
    system->output().frames.push_back(painted);
    auto second = source.grab_frame(0s);
    ASSERT_TRUE(second && *second);
    // What the frame changed is in output pixels; the change information is
    // the desktop's.
    EXPECT_EQ(list((*second)->dirty), (std::vector<Rect>{Rect{4, 4, 16, 10}}));
    EXPECT_EQ((*second)->size, (media::Size{32, 24}));
    EXPECT_EQ(list((*second)->changes.dirty), (std::vector<Rect>{Rect{11, 11, 30, 20}}));
    EXPECT_EQ((*second)->changes.size, (media::Size{64, 48}));
    EXPECT_EQ((*second)->changes.accumulated_frames, 3u);
    ASSERT_TRUE(source.i420());
    EXPECT_EQ(source.i420()->width, 32u);

    auto none = source.grab_frame(0s);
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);
}

TEST(VideoSourceGrabFrame, ACaptureFailureComesBackAsTheConversionsError) {
    base::SimulatedClock clock;
    auto system = dx::fake::System::single(64, 48);
    auto dxgi = scaled_gpu_capture(system, clock);
    ASSERT_TRUE(dxgi) << to_string(dxgi.error());
    VideoSource source = VideoSource::gpu(dxgi_gpu_path(std::move(*dxgi)), clock);
    dx::fake::Frame failing;
    failing.acquire_error = platform::WinError{platform::hresult::kFail, {}};
    system->output().frames.push_back(failing);
    auto failed = source.grab_frame(0s);
    ASSERT_FALSE(failed);
    EXPECT_TRUE(std::holds_alternative<ConvertError::Frame>(failed.error().value)) << to_string(failed.error());
}

}  // namespace
}  // namespace convert
