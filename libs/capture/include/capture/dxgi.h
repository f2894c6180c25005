#pragma once
// Desktop duplication of one display as a capture source: the session is
// opened at construction, re-opened after a loss or a change of the
// display's scale, and each frame brings only the changed areas into the
// source's own copy of the desktop.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "base/time.h"
#include "capture/capture_error.h"
#include "capture/capture_source.h"
#include "capture/gpu_i420_frame.h"
#include "media-core/output_size.h"
#include "platform/dxgi/portal.h"

namespace platform::d3d11 {
class Api;
}

namespace platform::dxgi {
class Texture2D;
}  // namespace platform::dxgi

namespace platform {
struct WinError;
}

namespace capture {

// What a Dxgi talks to and how it reads and spends time; tests swap in a
// fake duplication layer and a hand-driven clock.
struct DxgiEnvironment {
    std::shared_ptr<platform::dxgi::Api> api;
    // Outlives the source.
    base::Clock* clock = &base::system_clock();

    // The desktop this process runs on (system_api: the screen-cast portal
    // on a Wayland session, else the X display of $DISPLAY) and the system's
    // clock. The portal's options are unused on X11.
    static DxgiEnvironment system(platform::dxgi::PortalOptions portal = {});
};

struct DxgiState;
struct GpuConverterMaker;

class Dxgi final : public CaptureSource {
public:
    // The CPU path: frames through next_frame.
    static std::expected<std::unique_ptr<Dxgi>, CaptureError> create(size_t display_index);
    static std::expected<std::unique_ptr<Dxgi>, CaptureError> create(size_t display_index, DxgiEnvironment environment);

    // The GPU path: frames converted to I420 at the policy's output size,
    // through next_i420. The Direct3D 11 layer (the system's unless given)
    // refuses a software renderer unless it was made to allow one; its
    // device is made before the duplication, so a machine without a GPU
    // fails here without having made one.
    static std::expected<std::unique_ptr<Dxgi>, CaptureError> create_gpu(size_t display_index,
                                                                         media::OutputSizePolicy policy);
    static std::expected<std::unique_ptr<Dxgi>, CaptureError> create_gpu(size_t display_index,
                                                                         media::OutputSizePolicy policy,
                                                                         DxgiEnvironment environment);
    static std::expected<std::unique_ptr<Dxgi>, CaptureError> create_gpu(
        size_t display_index, media::OutputSizePolicy policy, DxgiEnvironment environment,
        std::shared_ptr<platform::d3d11::Api> d3d11);

    ~Dxgi() override;
    Dxgi(const Dxgi&) = delete;
    Dxgi& operator=(const Dxgi&) = delete;

    NextFrame next_frame(base::Duration timeout) override;
    // "DXGI desktop duplication: " and the session's description.
    std::string describe() const override;
    media::FrameChanges changes() const override;
    uint64_t reopens() const override;

    // Takes the next desktop image within the timeout and brings its changed
    // areas into the session's copy. True for a new image; false when none
    // came, nothing changed or the session is being made anew.
    std::expected<bool, CaptureError> poll(base::Duration timeout);

    // Replaces the GPU path's output-size policy and makes the session anew;
    // a CPU-path source drops it and stays as it is.
    void set_policy(media::OutputSizePolicy policy);

    // The GPU path's frame step: the converted frame of a new desktop image,
    // none when nothing changed; borrowed until the next frame step.
    std::expected<std::optional<GpuI420Frame>, CaptureError> next_i420(base::Duration timeout);

    // The mapped planes of the open session's GPU converter, when all three
    // are mapped with equal chroma pitches.
    std::optional<GpuI420Frame> gpu_frame() const;

    // The display's scale (effective DPI / 96) read at the last open or check.
    std::optional<float> scale() const;

private:
    // The GPU path comes in here: a policy and a converter maker (see
    // src/dxgi/gpu_converter.h) put the source on it; each open then makes
    // the session's converter, and poll hands it the changed rectangles
    // instead of copying them into the staging texture.
    Dxgi(size_t display_index, DxgiEnvironment environment, std::optional<media::OutputSizePolicy> policy,
         std::unique_ptr<GpuConverterMaker> gpu);
    static std::expected<std::unique_ptr<Dxgi>, CaptureError> create_with(
        size_t display_index, DxgiEnvironment environment, std::optional<media::OutputSizePolicy> policy,
        std::unique_ptr<GpuConverterMaker> gpu);

    std::expected<void, CaptureError> open();
    std::expected<bool, CaptureError> acquire(base::Duration timeout);
    std::optional<platform::WinError> read_metadata();
    std::expected<void, platform::WinError> copy_regions(platform::dxgi::Texture2D& desktop);
    void release_session();
    void note_open_failure(const CaptureError& error);
    void note_open_success();

    std::unique_ptr<DxgiState> s_;
};

}  // namespace capture
