#pragma once
// What the share loop captures from: the CPU path (a capture source and the
// converter) or the GPU path (a capture source that converts on the GPU).
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>

#include "base/time.h"
#include "capture/capture_source.h"
#include "capture/dxgi.h"
#include "capture/gpu_i420_frame.h"
#include "convert/convert_error.h"
#include "convert/converter.h"
#include "media-core/bgra_frame.h"
#include "media-core/i420.h"
#include "media-core/rect.h"
#include "media-core/size.h"

namespace convert {

// The GPU path as the video source sees it: the desktop duplication source
// with an output-size policy, whose frames are converted on the GPU.
class GpuPath {
public:
    virtual ~GpuPath() = default;
    // "DXGI desktop duplication: {}" with the session's description.
    virtual std::string describe() const = 0;
    // The mapped planes; none without an open session with mapped planes.
    virtual std::optional<media::I420View> i420() const = 0;
    virtual std::optional<media::LumaView> luma() const = 0;
    // Hands a new fit-within policy with these values to the source, which
    // reopens its session at the next frame step.
    virtual void set_max_size(uint32_t width, uint32_t height) = 0;
    // The frame step: the converted frame of a new desktop image, none when
    // nothing changed; borrowed until the next frame step.
    virtual std::expected<std::optional<capture::GpuI420Frame>, capture::CaptureError> next_i420(
        base::Duration timeout) = 0;
    // The change information of the last frame, for the video detector.
    virtual media::FrameChanges changes() const = 0;
};

// The GPU path over a desktop duplication source made with Dxgi::create_gpu.
std::unique_ptr<GpuPath> dxgi_gpu_path(std::unique_ptr<capture::Dxgi> source);

// How long the newest frame took to take from the capture source and, on the
// CPU path, to convert.
struct FrameTiming {
    base::Duration capture{};
    std::optional<base::Duration> conversion;  // CPU path only
};

// The newest frame as the share loop takes it, converted: everything here
// borrows the source until its next frame.
struct SourceFrame {
    // The areas this frame changed, in its own pixels (the captured desktop's
    // on the CPU path, the converted output's on the GPU path).
    std::span<const media::Rect> dirty;
    // The size those pixels have.
    media::Size size;
    // The capture source's change information, for the video detector.
    media::FrameChanges changes;
    FrameTiming timing;
};

class VideoSource {
public:
    struct Cpu {
        Converter converter;
        std::unique_ptr<capture::CaptureSource> source;
    };
    struct Gpu {
        std::unique_ptr<GpuPath> path;
    };

    // The timings are read from `clock`, which must outlive the source.
    static VideoSource cpu(std::unique_ptr<capture::CaptureSource> source, Converter converter = Converter(),
                           base::Clock& clock = base::system_clock());
    static VideoSource gpu(std::unique_ptr<GpuPath> path, base::Clock& clock = base::system_clock());

    // The newest frame, waiting at most `timeout` for one; none when none
    // came. On the CPU path the captured frame is converted here.
    [[nodiscard]] std::expected<std::optional<SourceFrame>, ConvertError> grab_frame(base::Duration timeout);

    // The source's description followed by " (CPU convert)" or " (GPU convert)".
    std::string describe() const;
    // The current picture for the encoders; none before the first frame.
    std::optional<media::I420View> i420() const;
    // The current Y plane for the video detector; none before the first frame.
    std::optional<media::LumaView> luma() const;
    // True when the output size changes (always on the GPU path, which reopens).
    bool set_max_size(uint32_t width, uint32_t height);

    Cpu* cpu_path() { return std::get_if<Cpu>(&path_); }
    Gpu* gpu_path() { return std::get_if<Gpu>(&path_); }

private:
    VideoSource(std::variant<Cpu, Gpu> path, base::Clock& clock) : path_(std::move(path)), clock_(&clock) {}
    std::variant<Cpu, Gpu> path_;
    base::Clock* clock_;
};

}  // namespace convert
