#pragma once
// A frame converted on the GPU: the mapped I420 planes with the output
// rectangles converted for it. Borrowed from its source until the source's
// next frame step.
#include <cstdint>
#include <span>

#include "media-core/i420.h"
#include "media-core/rect.h"
#include "media-core/size.h"

namespace capture {

struct GpuI420Frame {
    std::span<const uint8_t> y;  // y_stride * height bytes
    std::span<const uint8_t> u;  // uv_stride * (height / 2) bytes
    std::span<const uint8_t> v;  // uv_stride * (height / 2) bytes
    std::span<const media::Rect> changed;  // output coordinates
    media::Size size;
    uint32_t y_stride = 0;
    uint32_t uv_stride = 0;
};

media::I420View i420_view(const GpuI420Frame& frame);
media::LumaView luma_view(const GpuI420Frame& frame);

}  // namespace capture
