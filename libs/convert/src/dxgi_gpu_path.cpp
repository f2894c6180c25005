// The GPU path of the video source: a desktop duplication source whose
// frames are converted on the GPU; the pictures are its mapped planes.
#include "capture/dxgi.h"
#include "convert/video_source.h"
#include "media-core/output_size.h"

namespace convert {

namespace {

// Adapter that forwards each GpuPath call to the owned duplication source and keeps no other
// state.
class DxgiGpuPath final : public GpuPath {
public:
    explicit DxgiGpuPath(std::unique_ptr<capture::Dxgi> source) : source_(std::move(source)) {}

    std::string describe() const override { return source_->describe(); }

    // Views are built from the source's current GPU frame on each call, so they are empty until
    // next_i420 has produced a frame, and they point into that frame's mapped planes.
    std::optional<media::I420View> i420() const override {
        const auto frame = source_->gpu_frame();
        if (!frame) return std::nullopt;
        return capture::i420_view(*frame);
    }

    std::optional<media::LumaView> luma() const override {
        const auto frame = source_->gpu_frame();
        if (!frame) return std::nullopt;
        return capture::luma_view(*frame);
    }

    // Only the source's size policy is changed here; as the test shows, there is no frame to view
    // until the next next_i420.
    void set_max_size(uint32_t width, uint32_t height) override {
        source_->set_policy(media::fit_within(width, height));
    }

    std::expected<std::optional<capture::GpuI420Frame>, capture::CaptureError> next_i420(
        base::Duration timeout) override {
        return source_->next_i420(timeout);
    }

    media::FrameChanges changes() const override { return source_->changes(); }

private:
    std::unique_ptr<capture::Dxgi> source_;
};

}  // namespace

// Ownership of source moves into the returned path.
std::unique_ptr<GpuPath> dxgi_gpu_path(std::unique_ptr<capture::Dxgi> source) {
    return std::make_unique<DxgiGpuPath>(std::move(source));
}

}  // namespace convert
