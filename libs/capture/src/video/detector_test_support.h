#pragma once
// A luma plane to draw test frames into, and a clock for detector tests.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <vector>

#include "base/time.h"
#include "media-core/i420.h"
#include "media-core/rect.h"

namespace capture::testing {

inline uint32_t hash32(uint32_t x) {
    x ^= x >> 16;
    x *= 0x7feb352dU;
    x ^= x >> 15;
    x *= 0x846ca68bU;
    x ^= x >> 16;
    return x;
}

struct LumaCanvas {
    uint32_t width;
    uint32_t height;
    uint32_t stride;
    std::vector<uint8_t> data;

    LumaCanvas(uint32_t w, uint32_t h, uint32_t padding = 0)
        : width(w), height(h), stride(w + padding), data(size_t{w + padding} * h, 40) {}

    media::LumaView view() const { return {data, width, height, stride}; }

    // A picture that is new in every frame: no shift explains it.
    void noise(const media::Rect& box, uint32_t frame) {
        for (uint32_t y = box.top; y < box.bottom; ++y) {
            uint32_t state = hash32(y * 104729u + frame * 15485863u) | 1u;
            uint8_t* row = &data[size_t{y} * stride];
            for (uint32_t x = box.left; x < box.right; ++x) {
                state ^= state << 13;
                state ^= state >> 17;
                state ^= state << 5;
                row[x] = static_cast<uint8_t>(state >> 24);
            }
        }
    }

    // A new picture of one random level per row: cheap for whole screens.
    void row_levels(const media::Rect& box, uint32_t frame) {
        for (uint32_t y = box.top; y < box.bottom; ++y) {
            const auto level = static_cast<uint8_t>(hash32(y * 104729u + frame * 15485863u));
            std::fill_n(&data[size_t{y} * stride + box.left], box.right - box.left, level);
        }
    }

    // A texture with vertical structure, moved up by `scroll` rows.
    void texture(const media::Rect& box, uint32_t scroll) {
        for (uint32_t y = box.top; y < box.bottom; ++y)
            for (uint32_t x = box.left; x < box.right; ++x)
                data[size_t{y} * stride + x] = static_cast<uint8_t>(hash32((y + scroll) * 2654435761u + x / 8));
    }
};

inline base::Instant at_ms(int64_t ms) { return base::Instant{} + std::chrono::hours(1) + std::chrono::milliseconds(ms); }

// Frame k of a stream at `fps` frames per second, in whole nanoseconds.
inline base::Instant at_frame(int64_t k, int64_t fps) {
    return base::Instant{} + std::chrono::hours(1) + std::chrono::nanoseconds(k * 1'000'000'000 / fps);
}

}  // namespace capture::testing
