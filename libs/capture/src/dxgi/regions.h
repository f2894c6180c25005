#pragma once
// Turning the duplication's signed rectangles into frame rectangles.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "media-core/rect.h"
#include "platform/dxgi/dxgi.h"

namespace capture {

// Each coordinate limited to 0 .. width (left, right) or 0 .. height (top,
// bottom); none when nothing of it is left inside.
std::optional<media::Rect> clamp_to_frame(const platform::dxgi::WinRect& r, uint32_t width, uint32_t height);

// The smallest rectangle holding all of them (non-empty list).
media::Rect bounding_box(std::span<const media::Rect> rects);

// Whether every rectangle is non-empty and lies inside the frame.
bool inside_frame(std::span<const media::Rect> rects, uint32_t width, uint32_t height);

}  // namespace capture
