#pragma once
// The duplication calls over X11: the X server is the one adapter, its
// XRandR monitors are the outputs, XDamage reports the dirty rectangles,
// XShm copies the pixels, and Xft.dpi in the root window's resources gives
// every monitor's DPI. A screen or monitor change loses the duplication.
#include <memory>
#include <string>

#include "platform/dxgi/dxgi.h"

namespace platform::dxgi {

// `display_name` as XOpenDisplay takes it; empty for $DISPLAY. Each factory
// opens a connection of its own.
std::shared_ptr<Api> x11_api(std::string display_name = {});

}  // namespace platform::dxgi
