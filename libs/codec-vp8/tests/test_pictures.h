#pragma once
// Pictures for encoder tests: a page of text-like glyph rows that scrolls,
// and moving video-like content.
#include <media-core/i420.h>

#include <cmath>
#include <cstdint>

namespace vp8::testing_support {

inline uint32_t mix(uint32_t x) {
    x ^= x >> 16;
    x *= 0x7feb352dU;
    x ^= x >> 15;
    x *= 0x846ca68bU;
    x ^= x >> 16;
    return x;
}

// Dark glyphs on white, 8 x 16 cells, lines 20 pixels apart; `scroll` moves
// the page up by that many pixels.
inline media::I420Planes text_page(uint32_t width, uint32_t height, uint32_t scroll) {
    auto p = media::I420Planes::create(width, height);
    for (uint32_t y = 0; y < height; ++y) {
        const uint32_t page_y = y + scroll;
        const uint32_t line = page_y / 20;
        const uint32_t in_line = page_y % 20;
        for (uint32_t x = 0; x < width; ++x) {
            uint8_t value = 235;
            const uint32_t cell = x / 8;
            const uint32_t line_len = 40 + mix(line) % (width / 8 > 40 ? width / 8 - 40 : 1);
            if (in_line >= 2 && in_line < 18 && cell < line_len && x % 8 != 7) {
                const uint32_t glyph = mix(line * 7919 + cell);
                const uint32_t bit = ((in_line - 2) / 2) * 4 + (x % 8) / 2;
                if (glyph % 11 != 0 && (glyph >> (bit % 32)) & 1) value = 30;
            }
            p.y[size_t{y} * width + x] = value;
        }
    }
    return p;  // chroma stays neutral grey
}

// Smooth moving colour waves with a little grain: something like film.
inline media::I420Planes video_frame(uint32_t width, uint32_t height, uint32_t index) {
    auto p = media::I420Planes::create(width, height);
    const double t = index * 0.15;
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            const double v = 128 + 60 * std::sin(x * 0.02 + t) * std::cos(y * 0.03 - t * 0.7) +
                             20 * std::sin((x + y) * 0.05 + t * 2);
            const int grain = static_cast<int>(mix(x * 31 + y * 17 + index * 101) % 9) - 4;
            p.y[size_t{y} * width + x] = static_cast<uint8_t>(std::clamp(v + grain, 16.0, 235.0));
        }
    }
    for (uint32_t y = 0; y < height / 2; ++y) {
        for (uint32_t x = 0; x < width / 2; ++x) {
            p.u[size_t{y} * (width / 2) + x] = static_cast<uint8_t>(128 + 40 * std::sin(x * 0.03 + t));
            p.v[size_t{y} * (width / 2) + x] = static_cast<uint8_t>(128 + 40 * std::cos(y * 0.04 - t));
        }
    }
    return p;
}

}  // namespace vp8::testing_support
