#pragma once
// The duplication calls over X11: the X server is the one adapter, its
// XRandR monitors are the outputs, XDamage reports the dirty rectangles,
// XShm copies the pixels, and Xft.dpi in the root window's resources gives
// every monitor's DPI. A screen or monitor change loses the duplication.
// A staging texture is memory shared with the server. The copies made into
// it are carried out by the next map: the boxes are grouped into spans of
// rows (boxes far apart make separate spans, the rows between are not
// grabbed) and each span is one grab, one moment of the screen: its whole
// desktop rows straight into the texture, or, for a span of at most half the
// width, its columns through a small segment on their way into place. So a
// box is copied only to its own position in a texture as wide as the desktop
// (the map fails with E_INVALIDARG otherwise), and the rest of the rows of a
// wide span is brought up to date with it. Where the system allows no segment
// as large as the texture (kernel.shmmax), the texture keeps memory of its
// own and a span's columns are grabbed through the small segment a band of
// rows at a time, each band one moment of the screen.
#include <memory>
#include <string>

#include "platform/dxgi/dxgi.h"

namespace platform::dxgi {

// `display_name` as XOpenDisplay takes it; empty for $DISPLAY. Each factory
// opens a connection of its own.
std::shared_ptr<Api> x11_api(std::string display_name = {});

}  // namespace platform::dxgi
