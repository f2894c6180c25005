/*
 * Turns the duplication's signed rectangles into unsigned frame rectangles, unites a list into one
 * box and checks that a list lies inside the frame; poll.cpp uses all three when it builds and
 * checks its copy rectangles.
 */
#include "dxgi/regions.h"

#include <algorithm>

namespace capture {
namespace {

// Negative values become 0 and larger ones become `max`; e.g. limit(-10, 1920) is 0 and
// limit(2000, 1080) is 1080.
uint32_t limit(int32_t v, uint32_t max) {
    if (v < 0) return 0;
    return std::min(static_cast<uint32_t>(v), max);
}

}  // namespace

std::optional<media::Rect> clamp_to_frame(const platform::dxgi::WinRect& r, uint32_t width, uint32_t height) {
    media::Rect c{limit(r.left, width), limit(r.top, height), limit(r.right, width), limit(r.bottom, height)};
    // A rectangle wholly outside collapses to zero width or height; e.g. left 1920 and right 2000
    // at width 1920 both become 1920, so it is dropped, and inverted input is dropped the same
    // way.
    if (c.right <= c.left || c.bottom <= c.top) return std::nullopt;
    return c;
}

media::Rect bounding_box(std::span<const media::Rect> rects) {
    // Reads front() without a check, so the span must not be empty.
    media::Rect box = rects.front();
    for (const media::Rect& r : rects.subspan(1)) {
        box.left = std::min(box.left, r.left);
        box.top = std::min(box.top, r.top);
        box.right = std::max(box.right, r.right);
        box.bottom = std::max(box.bottom, r.bottom);
    }
    return box;
}

bool inside_frame(std::span<const media::Rect> rects, uint32_t width, uint32_t height) {
    return std::all_of(rects.begin(), rects.end(), [&](const media::Rect& r) {
        return !r.empty() && r.right <= width && r.bottom <= height;
    });
}

}  // namespace capture
