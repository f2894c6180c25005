#pragma once
// The duplication calls over X11: the X server is the one adapter, its
// XRandR monitors are the outputs, XDamage reports the dirty rectangles,
// XShm copies the pixels, and Xft.dpi in the root window's resources gives
// every monitor's DPI. A screen or monitor change loses the duplication.
// A staging texture is memory shared with the server. The copies made into
// it are carried out by the next map, with one grab of the desktop rows they
// cover, whole rows straight into the texture: whatever the boxes, what a
// map shows is one moment of the screen. So a box is copied only to its own
// position in a texture as wide as the desktop (the map fails with
// E_INVALIDARG otherwise), and the rest of the rows it spans is brought up
// to date with it.
#include <memory>
#include <string>

#include "platform/dxgi/dxgi.h"

namespace platform::dxgi {

// `display_name` as XOpenDisplay takes it; empty for $DISPLAY. Each factory
// opens a connection of its own.
std::shared_ptr<Api> x11_api(std::string display_name = {});

}  // namespace platform::dxgi
