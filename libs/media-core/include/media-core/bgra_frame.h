#pragma once
// One captured picture and the change information of a source's most recent
// frame. Both borrow their source's memory until the next call on it.
#include <cstdint>
#include <optional>
#include <span>

#include "base/time.h"
#include "media-core/rect.h"
#include "media-core/size.h"

namespace media {

struct BgraFrame {
    // Effective DPI / 96; none when the display's DPI is unknown.
    std::optional<float> scale;
    base::Instant captured_at{};
    // Pixels as blue, green, red, alpha; rows `stride` bytes apart. The last
    // row ends with its last pixel: stride * (height - 1) + width * 4 bytes.
    std::span<const uint8_t> data;
    // Areas changed since the source's previous frame, in this frame's pixels.
    std::span<const Rect> dirty;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t stride = 0;
};

struct FrameChanges {
    std::span<const Rect> dirty;
    std::span<const Rect> moved;
    Size size;
    uint32_t accumulated_frames = 0;
    bool protected_content = false;
};

}  // namespace media
