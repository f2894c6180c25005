#pragma once
// Which desktop this process shares: a Wayland session through the
// screen-cast portal whenever WAYLAND_DISPLAY is set (a GNOME session sets
// DISPLAY too, but XWayland's screen holds only X11 programs' windows),
// X11 otherwise. LUMASPIRE_CAPTURE=x11 or =portal forces either.
#include <memory>

#include "platform/dxgi/dxgi.h"
#include "platform/dxgi/portal.h"

namespace platform::dxgi {

enum class DesktopKind { X11, Portal };

DesktopKind desktop_kind();

// The duplication calls for desktop_kind(); the options serve the portal only.
std::shared_ptr<Api> system_api(PortalOptions options = {});

}  // namespace platform::dxgi
