#pragma once
// The GPU conversion resources of one capture session: a source texture with
// the whole current desktop, compute shaders that turn changed areas into
// I420 at the output size, and staging copies of the three planes that are
// mapped for reading after each conversion.
#include <array>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "capture/capture_error.h"
#include "capture/gpu_i420_frame.h"
#include "media-core/rect.h"
#include "media-core/size.h"
#include "platform/d3d11/d3d11.h"

namespace capture {

struct GpuPlane {
    std::optional<platform::d3d11::MappedSubresource> mapped;
    std::shared_ptr<platform::d3d11::Texture2D> texture;
    std::shared_ptr<platform::d3d11::UnorderedAccessView> uav;
    std::shared_ptr<platform::d3d11::Texture2D> staging;
    uint32_t width = 0;
    uint32_t height = 0;
};

// The desktop image in system memory: rows `row_pitch` bytes apart, BGRA.
struct DesktopImage {
    std::span<const uint8_t> data;
    uint32_t row_pitch = 0;
};

// The shader's constant buffer.
struct GpuParams {
    uint32_t src_size[2];
    uint32_t dst_size[2];
    float ratio[2];
    uint32_t origin[2];
};
static_assert(sizeof(GpuParams) == 32);

class ComputeConverter {
public:
    // Makes every resource on the device, in order; the first failure is
    // the opening's error and releases what was made.
    static std::expected<std::unique_ptr<ComputeConverter>, CaptureError> create(
        const platform::d3d11::DeviceAndContext& device, media::Size src_size, media::Size dst_size);
    ~ComputeConverter();

    // Brings the changed rectangles (desktop coordinates, inside the desktop)
    // into the source texture, converts the output areas they touch and maps
    // the planes. The previous frame is invalid from the start of the call.
    platform::WinResult<void> convert_regions(const DesktopImage& desktop, std::span<const media::Rect> rects);

    // The mapped planes, when all three are mapped with equal chroma pitches.
    std::optional<GpuI420Frame> frame() const;

    media::Size output_size() const { return dst_size_; }
    std::span<const media::Rect> changed() const { return changed_; }

    // Ends the mappings: the last frame is invalid from here on.
    void unmap_planes();

private:
    ComputeConverter() = default;

    std::shared_ptr<platform::d3d11::Device> device_;
    GpuPlane y_;
    GpuPlane u_;
    GpuPlane v_;
    std::vector<media::Rect> changed_;
    std::shared_ptr<platform::d3d11::DeviceContext> context_;
    std::shared_ptr<platform::d3d11::ComputeShader> luma_shader_;
    std::shared_ptr<platform::d3d11::ComputeShader> chroma_shader_;
    std::shared_ptr<platform::d3d11::Buffer> params_;
    std::shared_ptr<platform::d3d11::Texture2D> source_;
    std::shared_ptr<platform::d3d11::ShaderResourceView> source_view_;
    media::Size src_size_;
    media::Size dst_size_;
};

// The output rectangles of desktop rectangles: each mapped to the output
// pixels its area touches, rounded out to even, kept when not empty, and
// united into one above 16 of them.
std::vector<media::Rect> output_rects(std::span<const media::Rect> rects, media::Size src, media::Size dst);

}  // namespace capture
