/*
 * Allocates I420 planes, luma at 0 and both chroma planes at 128, each buffer one row taller than
 * the picture; view() and view_of expose only the picture rows with tight strides, and luma_of
 * narrows a view to its luma plane.
 */
#include "media-core/i420.h"

namespace media {

I420Planes I420Planes::create(uint32_t width, uint32_t height) {
    I420Planes p;
    p.width = width;
    p.height = height;
    const size_t y_len = size_t{width} * (size_t{height} + 1);
    // Odd sizes lose their last chroma column or row: 5 × 3 gives 2 × 1 chroma samples.
    const size_t c_len = size_t{width / 2} * (size_t{height / 2} + 1);
    p.y.assign(y_len, 0);
    p.u.assign(c_len, 128);
    p.v.assign(c_len, 128);
    return p;
}

I420View I420Planes::view() const {
    const size_t y_len = size_t{width} * height;
    const size_t c_len = size_t{width / 2} * (height / 2);
    return I420View{
        .y = std::span<const uint8_t>(y).first(y_len),
        .u = std::span<const uint8_t>(u).first(c_len),
        .v = std::span<const uint8_t>(v).first(c_len),
        .width = width,
        .height = height,
        .y_stride = width,
        .uv_stride = width / 2,
    };
}

std::optional<I420View> view_of(const std::optional<I420Planes>& planes) {
    if (!planes) return std::nullopt;
    return planes->view();
}

LumaView luma_of(const I420View& view) {
    return LumaView{.data = view.y, .width = view.width, .height = view.height, .stride = view.y_stride};
}

}  // namespace media
