/*
 * Opens the share's video source in one of three ways: the synthetic pattern, the GPU conversion
 * path, or the CPU path. open_source falls back to the CPU path when the GPU path fails for any
 * reason other than Cancelled. open_share_source builds the capture layers from the restore token
 * store and a StopWhileOpening asker, opens the source, and then disarms the watcher so that only
 * the caller reads the command receiver afterwards. StopWhileOpening keeps its state in a shared
 * Watch, so the asker handed to the layers may be called after the object itself is gone.
 */
#include "source_open.h"

#include <fmt/format.h>

#include "base/log.h"
#include "capture/display_info.h"
#include "capture/synthetic_source.h"
#include "client/restore_token_file.h"
#include "media-core/output_size.h"

namespace client {
namespace {

// Returns the first source that opens; the error of the last path tried comes back unchanged.
std::expected<convert::VideoSource, capture::CaptureError> open_source(const Options& options,
                                                                       const CaptureLayers& layers,
                                                                       base::Clock& clock) {
    if (options.source == Source::Synthetic) {
        // The synthetic pattern ignores the display and conversion options, and a failure to
        // create it is returned as is.
        auto synthetic = capture::SyntheticSource::create(options.scenario, 2880, 1800);
        if (!synthetic) return std::unexpected(synthetic.error());
        return convert::VideoSource::cpu(std::make_unique<capture::SyntheticSource>(std::move(*synthetic)),
                                         convert::Converter(), clock);
    }
    size_t display = options.display;
    // When the system's dialog picks the screen, a nonzero display is logged and replaced by 0;
    // for example, display 2 gives one log line and the layers are asked for display 0.
    if (layers.screen_chosen_by_system && display != 0) {
        base::log_line(fmt::format("the system's dialog asks which screen to share; display {} is not used", display));
        display = 0;
    }
    if (options.convert == Convert::Gpu) {
        // The d3d11 Api is passed only when the layers carry one; a null one takes the overload
        // without it. Both ask for output fitted within 1920x1080.
        auto gpu = layers.d3d11
                       ? capture::Dxgi::create_gpu(display, media::fit_within(1920, 1080), layers.dxgi, layers.d3d11)
                       : capture::Dxgi::create_gpu(display, media::fit_within(1920, 1080), layers.dxgi);
        if (gpu) return convert::VideoSource::gpu(convert::dxgi_gpu_path(std::move(*gpu)), clock);
        // The person's no is not asked again on the CPU path.
        if (gpu.error().kind == capture::CaptureError::Kind::Cancelled) return std::unexpected(gpu.error());
        // Any other GPU error is logged, and control falls through to the CPU path on the same
        // display and the same dxgi layer.
        base::log_line(fmt::format("GPU conversion unavailable ({}); converting on the CPU", gpu.error()));
    }
    auto cpu = capture::Dxgi::create(display, layers.dxgi);
    if (!cpu) return std::unexpected(cpu.error());
    return convert::VideoSource::cpu(std::move(*cpu), convert::Converter(), clock);
}

}  // namespace

CaptureLayers system_capture_layers(platform::dxgi::PortalOptions portal) {
    return CaptureLayers{capture::DxgiEnvironment::system(std::move(portal)), nullptr,
                         capture::screen_chosen_by_system()};
}

// The Watch is shared so that copies of the asker keep it alive after this object is destroyed.
StopWhileOpening::StopWhileOpening(SessionCommandReceiver& commands) : watch_(std::make_shared<Watch>()) {
    watch_->commands = &commands;
}

std::function<bool()> StopWhileOpening::asker() const {
    return [watch = watch_] {
        // Once stopped or disarmed, the receiver is not read again; after a disarm the answer
        // stays whatever it was at that moment.
        if (watch->stopped || watch->commands == nullptr) return watch->stopped;
        // Drains the queued commands: commands other than Stop are consumed and lost, and reading
        // ends at the first Stop, so commands queued behind it stay for the caller.
        while (auto command = watch->commands->try_recv()) {
            if (command->is<SessionCommand::Stop>()) {
                watch->stopped = true;
                break;
            }
        }
        return watch->stopped;
    };
}

// Clearing the pointer makes later asker calls return the stored flag without touching the
// receiver. This must happen before the caller reads commands itself.
void StopWhileOpening::disarm() { watch_->commands = nullptr; }

bool StopWhileOpening::stopped() const { return watch_->stopped; }

std::expected<convert::VideoSource, capture::CaptureError> open_share_source(const Options& options,
                                                                             SessionCommandReceiver& commands,
                                                                             const CaptureLayersMaker& layers,
                                                                             base::Clock& clock) {
    StopWhileOpening stop(commands);
    // The layers are made once, and disarm follows open_source whether it succeeded or failed.
    auto opened = open_source(options, layers({restore_token_store(), stop.asker()}), clock);
    stop.disarm();
    // Only Cancelled is logged here, and stopped() tells a Stop seen by the asker apart from a
    // cancel in the dialog; other errors come back without a log line.
    if (!opened && opened.error().kind == capture::CaptureError::Kind::Cancelled) {
        base::log_line(stop.stopped() ? "stopped while the system's dialog asked which screen to share"
                                      : "the screen to share was not chosen in the system's dialog; the share ends");
    }
    return opened;
}

}  // namespace client
