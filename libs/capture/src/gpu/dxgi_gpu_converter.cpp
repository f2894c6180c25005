#include "gpu/dxgi_gpu_converter.h"

#include <fmt/format.h>

#include <optional>

#include "base/invariant.h"
#include "gpu/compute_converter.h"

namespace capture {

namespace dx = platform::dxgi;
namespace d3d = platform::d3d11;

namespace {

// mapped_ records whether readback_ is currently mapped, so it is unmapped exactly once, either
// here or in the destructor.
class DxgiGpuConverter final : public GpuConverter {
public:
    DxgiGpuConverter(std::shared_ptr<dx::DeviceContext> context, std::shared_ptr<dx::Texture2D> readback,
                     std::unique_ptr<ComputeConverter> compute, media::Size desktop)
        : context_(std::move(context)), readback_(std::move(readback)), compute_(std::move(compute)),
          desktop_(desktop) {}

    ~DxgiGpuConverter() override {
        if (mapped_) context_->unmap(*readback_);
    }

    platform::WinResult<void> convert_regions(dx::Texture2D& desktop, std::span<const media::Rect> rects) override {
        // The previous conversion's mappings are released first. mapped_ is cleared before
        // mapping, so a failed map leaves nothing for the destructor to unmap.
        compute_->unmap_planes();
        if (mapped_) context_->unmap(*readback_);
        mapped_ = false;
        for (const auto& r : rects) {
            // Each rectangle is copied to the same position, so the staging texture accumulates
            // the whole desktop and keeps unchanged areas from earlier frames.
            context_->copy_subresource_region(*readback_, r.left, r.top, desktop,
                                              dx::Box{r.left, r.top, 0, r.right, r.bottom, 1});
        }
        auto mapped = context_->map(*readback_);
        if (!mapped) return std::unexpected(mapped.error());
        mapped_ = true;
        const uint64_t row_bytes = uint64_t{desktop_.width} * 4;
        base::ensure(mapped->row_pitch >= row_bytes, "the mapped rows hold the desktop's width");
        // The length stops at the end of the last row's pixels, without its padding; 64x48 with a
        // pitch of 512 gives 512 * 47 + 256 = 24320 bytes.
        const uint64_t length = uint64_t{mapped->row_pitch} * (desktop_.height - 1) + row_bytes;
        const DesktopImage image{{mapped->data, static_cast<size_t>(length)}, mapped->row_pitch};
        auto converted = compute_->convert_regions(image, rects);
        if (!converted) return std::unexpected(converted.error());
        return {};
    }

    std::optional<GpuI420Frame> frame() const override { return compute_->frame(); }

private:
    std::shared_ptr<dx::DeviceContext> context_;
    std::shared_ptr<dx::Texture2D> readback_;
    std::unique_ptr<ComputeConverter> compute_;
    media::Size desktop_;
    bool mapped_ = false;
};

}  // namespace

namespace {

// Every device-creation failure is reported as a backend error with this prefix, code and
// description.
CaptureError device_error(const platform::WinError& error) {
    return CaptureError::backend(
        fmt::format("D3D11CreateDevice: {}", platform::windows_error_text(error.code, error.description)));
}

}  // namespace

GpuConverterMaker gpu_converter_maker(std::shared_ptr<d3d::Api> d3d11) {
    base::ensure(d3d11 != nullptr, "a GPU path has a Direct3D 11 layer");
    // The check's device, kept for the first session rather than made twice.
    auto checked = std::make_shared<std::optional<d3d::DeviceAndContext>>();
    GpuConverterMaker maker;
    // A successful check parks its device and context in the shared slot for the next make.
    maker.check = [d3d11, checked]() -> std::expected<void, CaptureError> {
        auto gpu = d3d11->create_device();
        if (!gpu) return std::unexpected(device_error(gpu.error()));
        *checked = std::move(*gpu);
        return {};
    };
    // The session's own device is unused here. Swapping with the slot empties it, so only the
    // first make after a check reuses its device; later makes create a new one.
    maker.make = [d3d11, checked](const std::shared_ptr<dx::Device>&, const std::shared_ptr<dx::DeviceContext>& context,
                                  const std::shared_ptr<dx::Texture2D>& staging, media::Size desktop,
                                  media::Size output) -> std::expected<std::unique_ptr<GpuConverter>, CaptureError> {
        base::ensure(staging != nullptr, "a session has its staging texture before its converter");
        std::optional<d3d::DeviceAndContext> gpu;
        gpu.swap(*checked);
        if (!gpu) {
            auto made = d3d11->create_device();
            if (!made) return std::unexpected(device_error(made.error()));
            gpu = std::move(*made);
        }
        auto compute = ComputeConverter::create(*gpu, desktop, output);
        if (!compute) return std::unexpected(compute.error());
        // The converter shares the session's context and staging texture but computes on its own
        // device.
        return std::make_unique<DxgiGpuConverter>(context, staging, std::move(*compute), desktop);
    };
    return maker;
}

}  // namespace capture
