/*
 * Chooses the capture backend. LUMASPIRE_CAPTURE set to "x11" or "portal" forces one. Otherwise a
 * non-empty WAYLAND_DISPLAY picks the portal, and anything else picks X11.
 */
#include "platform/dxgi/system.h"

#include <cstdlib>
#include <string_view>

#include "platform/dxgi/x11.h"

namespace platform::dxgi {

DesktopKind desktop_kind() {
    const char* forced = std::getenv("LUMASPIRE_CAPTURE");
    if (forced && std::string_view(forced) == "x11") return DesktopKind::X11;
    if (forced && std::string_view(forced) == "portal") return DesktopKind::Portal;
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return wayland && *wayland ? DesktopKind::Portal : DesktopKind::X11;
}

std::shared_ptr<Api> system_api(PortalOptions options) {
    if (desktop_kind() == DesktopKind::Portal) return portal_api(std::move(options));
    return x11_api();
}

}  // namespace platform::dxgi
