// The GPU path of the desktop duplication source.
#include "capture/dxgi.h"
#include "dxgi/dxgi_state.h"
#include "gpu/dxgi_gpu_converter.h"
#include "platform/d3d11/gl.h"

namespace capture {

// Uses the system's duplication environment.
std::expected<std::unique_ptr<Dxgi>, CaptureError> Dxgi::create_gpu(size_t display_index,
                                                                     media::OutputSizePolicy policy) {
    return create_gpu(display_index, std::move(policy), DxgiEnvironment::system());
}

std::expected<std::unique_ptr<Dxgi>, CaptureError> Dxgi::create_gpu(size_t display_index,
                                                                     media::OutputSizePolicy policy,
                                                                     DxgiEnvironment environment) {
    // Uses the GL-backed layer with default options, under which a software renderer is refused as
    // a device.
    return create_gpu(display_index, std::move(policy), std::move(environment), platform::d3d11::gl_api());
}

std::expected<std::unique_ptr<Dxgi>, CaptureError> Dxgi::create_gpu(size_t display_index,
                                                                     media::OutputSizePolicy policy,
                                                                     DxgiEnvironment environment,
                                                                     std::shared_ptr<platform::d3d11::Api> d3d11) {
    // The maker is handed to create_with, which builds one GPU converter per duplication session
    // from it.
    auto maker = std::make_unique<GpuConverterMaker>(gpu_converter_maker(std::move(d3d11)));
    return create_with(display_index, std::move(environment), std::move(policy), std::move(maker));
}

std::expected<std::optional<GpuI420Frame>, CaptureError> Dxgi::next_i420(base::Duration timeout) {
    // A source opened without an output size policy has no GPU converter, so the call is refused
    // as a configuration error.
    if (!s_->policy) return std::unexpected(CaptureError::invalid_config("GPU conversion is off (use Dxgi::new_gpu)"));
    auto polled = poll(timeout);
    if (!polled) return std::unexpected(polled.error());
    // A poll that found no new frame is a success with an empty result.
    if (!*polled) return std::optional<GpuI420Frame>();
    return gpu_frame();
}

std::optional<GpuI420Frame> Dxgi::gpu_frame() const {
    // No frame exists before a session opens or when the session has no GPU converter.
    if (!s_->session || !s_->session->gpu) return std::nullopt;
    return s_->session->gpu->frame();
}

}  // namespace capture
