/*
 * Rectangle helpers on unsigned edges. They grow a rectangle outward to even edges, clip it to a
 * frame, bound two rectangles, test for overlap and format a rectangle for logs.
 */
#include "media-core/rect.h"

#include <fmt/format.h>

#include <algorithm>

namespace media {

namespace {

constexpr uint64_t kLargestEven = 0xFFFFFFFEu;

uint32_t down_to_even(uint32_t v) { return v & ~uint32_t{1}; }

// The sum is taken in 64 bits so that 0xFFFFFFFF + 1 doesn't wrap to 0. That case is clamped to
// kLargestEven, while 7 simply becomes 8.
uint32_t up_to_even(uint32_t v) {
    const uint64_t up = (uint64_t{v} + 1) & ~uint64_t{1};
    return static_cast<uint32_t>(std::min(up, kLargestEven));
}

}  // namespace

// Only ever grows the rectangle: near edges round down and far edges round up, so {3, 5, 7, 9}
// becomes {2, 4, 8, 10}.
Rect round_out_to_even(Rect r) {
    return Rect{down_to_even(r.left), down_to_even(r.top), up_to_even(r.right), up_to_even(r.bottom)};
}

// Clamps each edge on its own, so a rectangle wholly outside the frame collapses to an empty one
// on its border.
Rect clamp_to(Rect r, uint32_t width, uint32_t height) {
    return Rect{std::min(r.left, width), std::min(r.top, height), std::min(r.right, width),
                std::min(r.bottom, height)};
}

Rect bounding_union(Rect a, Rect b) {
    if (b.empty()) return a;
    if (a.empty()) return b;
    return Rect{std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
                std::max(a.bottom, b.bottom)};
}

// Edges are half-open, so rectangles that only touch (a.right == b.left) don't intersect.
bool intersects(Rect a, Rect b) {
    return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

std::string debug_string(const Rect& r) {
    return fmt::format("Rect {{ left: {}, top: {}, right: {}, bottom: {} }}", r.left, r.top, r.right, r.bottom);
}

}  // namespace media
