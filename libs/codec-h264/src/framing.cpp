/*
 * Validates an I420 picture's planes and copies them into one gap-free buffer: all luma rows, then
 * either U and V interleaved byte by byte (NV12) or the whole U plane followed by the whole V
 * plane.
 */
#include "framing.h"

#include <cstring>

namespace h264 {

// Luma is width * height and the two chroma planes together (height / 2) * width; e.g. 640x480
// gives 307200 + 153600 = 460800.
uint32_t input_buffer_size(uint32_t width, uint32_t height) { return width * height + (height / 2) * width; }

bool planes_fit(const media::I420View& v) {
    const uint64_t w = v.width;
    const uint64_t h = v.height;
    if (w == 0 || h == 0) return false;
    if (v.y_stride < w) return false;
    // The last row needs only w bytes, not a full stride; e.g. h = 4, stride 64, w = 60 needs 3 *
    // 64 + 60 = 252.
    if (v.y.size() < uint64_t{v.y_stride} * (h - 1) + w) return false;
    // With one row h / 2 is 0, so there are no chroma rows to check and h / 2 - 1 below would
    // wrap.
    if (h < 2) return true;
    if (v.uv_stride < w / 2) return false;
    const uint64_t uv_need = uint64_t{v.uv_stride} * (h / 2 - 1) + w / 2;
    return v.u.size() >= uv_need && v.v.size() >= uv_need;
}

void pack_picture(const media::I420View& v, bool nv12, std::span<uint8_t> out) {
    const size_t w = v.width, h = v.height, cw = w / 2, ch = h / 2;
    uint8_t* dst = out.data();
    for (size_t r = 0; r < h; ++r, dst += w) std::memcpy(dst, v.y.data() + r * v.y_stride, w);
    if (nv12) {
        for (size_t r = 0; r < ch; ++r) {
            const uint8_t* u = v.u.data() + r * v.uv_stride;
            const uint8_t* vv = v.v.data() + r * v.uv_stride;
            for (size_t c = 0; c < cw; ++c) {
                *dst++ = u[c];
                *dst++ = vv[c];
            }
        }
        return;
    }
    for (size_t r = 0; r < ch; ++r, dst += cw) std::memcpy(dst, v.u.data() + r * v.uv_stride, cw);
    for (size_t r = 0; r < ch; ++r, dst += cw) std::memcpy(dst, v.v.data() + r * v.uv_stride, cw);
}

}  // namespace h264
