#pragma once
// The duplication calls on a Wayland desktop, over the screen-cast portal
// (org.freedesktop.portal.ScreenCast on the session bus) and a PipeWire
// stream of the screen the person picks in the system's dialog. There is one
// adapter with one output, "the screen the system asks for": its size is
// known only once a screen is chosen. Duplicating it opens a portal session
// (the dialog, unless a restore token the portal accepts is held) and a
// PipeWire stream; its frames carry the compositor's damage as dirty
// rectangles, or the whole frame when the compositor sends none.
//
// Results the capture sees:
// - the person cancels the dialog, or `stop_requested` answers true while it
//   is up: DuplicateOutput fails with hresult::kCancelled;
// - no portal on the bus, or none with ScreenCast: kDxgiUnsupported, with a
//   description that names what to install;
// - the session lost (the compositor or PipeWire gone, the portal's Closed
//   signal): AcquireNextFrame fails with kDxgiAccessLost.
#include <functional>
#include <memory>
#include <string>

#include "platform/dxgi/dxgi.h"

namespace platform::dxgi {

// Where the portal's restore token is kept between runs, so that the person
// is asked once per machine. The newest token replaces the one held.
class RestoreTokenStore {
public:
    virtual ~RestoreTokenStore() = default;
    // Empty when none is held.
    virtual std::string load() = 0;
    // An empty token forgets the one held.
    virtual void save(const std::string& token) = 0;
};

struct PortalOptions {
    // May be null: then the dialog asks every time.
    std::shared_ptr<RestoreTokenStore> tokens;
    // Asked every few tens of milliseconds while waiting on the portal (the
    // dialog may stay up as long as the person likes); true closes the
    // portal session and ends the wait with kCancelled. May be empty.
    std::function<bool()> stop_requested;
};

std::shared_ptr<Api> portal_api(PortalOptions options = {});

}  // namespace platform::dxgi
