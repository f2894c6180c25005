#pragma once
// The share's capture source: the GPU path first and the CPU path when that
// can't be had, or the synthetic pattern. On a Wayland desktop opening the
// screen asks the person in the system's dialog, which may stay up as long
// as they like: Stop from the window ends that wait, and the person's
// cancel there ends the share as a stop.
#include <expected>
#include <functional>
#include <memory>

#include "capture/capture_error.h"
#include "capture/dxgi.h"
#include "client/options.h"
#include "client/session_messages.h"
#include "convert/video_source.h"
#include "platform/d3d11/d3d11.h"
#include "platform/dxgi/portal.h"

namespace client {

// What the screen is captured through.
struct CaptureLayers {
    capture::DxgiEnvironment dxgi;
    // The GPU path's layer; null for the system's.
    std::shared_ptr<platform::d3d11::Api> d3d11;
    // The system's dialog picks the screen (a Wayland desktop): the layer
    // has the one screen, and the display option is not used.
    bool screen_chosen_by_system = false;
};

// Makes the layers for the portal's options (the restore token's store and
// the question whether a Stop has come).
using CaptureLayersMaker = std::function<CaptureLayers(platform::dxgi::PortalOptions)>;

// The system's: the desktop this process runs on, the kept restore token.
CaptureLayers system_capture_layers(platform::dxgi::PortalOptions portal);

// Watches the session's commands while the source opens: true once a Stop
// has come. Other commands are dropped, as in the set-up's other waits.
// Asked only until disarmed: from then on the loop reads the commands.
class StopWhileOpening {
public:
    explicit StopWhileOpening(SessionCommandReceiver& commands);
    // For PortalOptions::stop_requested; may outlive this object.
    std::function<bool()> asker() const;
    void disarm();
    bool stopped() const;

private:
    struct Watch {
        SessionCommandReceiver* commands = nullptr;
        bool stopped = false;
    };
    std::shared_ptr<Watch> watch_;
};

// Opens the source as the options ask, watching `commands` for Stop. A
// cancel in the system's dialog, or a Stop while it was up, is logged and
// comes back as Cancelled, which ends the share as "stopped". The GPU and
// the CPU path share the layers, and a machine without a GPU is known
// before the screen is opened, so the person is asked once.
[[nodiscard]] std::expected<convert::VideoSource, capture::CaptureError> open_share_source(
    const Options& options, SessionCommandReceiver& commands, const CaptureLayersMaker& layers, base::Clock& clock);

}  // namespace client
