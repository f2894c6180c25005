#pragma once
// The seam of the GPU conversion path. A GPU-path Dxgi holds an output-size
// policy and a maker; each session it opens gets a converter of its own,
// made for the desktop size and the policy's output size, and each new
// desktop image goes through convert_regions instead of the staging copy.
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>

#include "capture/capture_error.h"
#include "capture/gpu_i420_frame.h"
#include "media-core/rect.h"
#include "media-core/size.h"
#include "platform/dxgi/dxgi.h"

namespace capture {

class GpuConverter {
public:
    virtual ~GpuConverter() = default;
    // Brings the rectangles (desktop pixels, clamped, never empty, at most
    // 64) of the acquired desktop image into the converted planes.
    virtual platform::WinResult<void> convert_regions(platform::dxgi::Texture2D& desktop,
                                                      std::span<const media::Rect> rects) = 0;
    // The converted planes while all three are mapped with equal chroma
    // pitches; borrowed until the next convert_regions.
    virtual std::optional<GpuI420Frame> frame() const = 0;
};

struct GpuConverterMaker {
    // Called once before the first open: a machine where the GPU path can't
    // be had is known before any duplication is made, so that the CPU path's
    // open is the only one (on a Wayland desktop each duplication asks the
    // person in the system's dialog). Its error fails the construction.
    std::function<std::expected<void, CaptureError>()> check;
    // Called by every open on the GPU path, after the session's device,
    // duplication and staging texture exist; its error fails the open. A
    // converter that reads the desktop back on the CPU reads it through the
    // session's staging texture (desktop size, CPU-readable), which the GPU
    // path leaves to it, so the desktop is held once.
    std::function<std::expected<std::unique_ptr<GpuConverter>, CaptureError>(
        const std::shared_ptr<platform::dxgi::Device>& device,
        const std::shared_ptr<platform::dxgi::DeviceContext>& context,
        const std::shared_ptr<platform::dxgi::Texture2D>& staging, media::Size desktop, media::Size output)>
        make;
};

}  // namespace capture
