#pragma once
// The output-size rule shared by both conversion paths, so that for the same
// desktop, scale and maximum the GPU and the CPU produce the same size.
#include <cstdint>
#include <functional>
#include <optional>

#include "media-core/size.h"

namespace media {

// Output size of a captured width x height under a maximum: even sides, never
// larger, aspect kept within the rounding, at least down to the logical size
// (desktop / scale) when shrinking, snapped to exact halves or thirds when
// they lie within 2 % below the wanted factor. Pure.
Size fit_size(uint32_t width, uint32_t height, std::optional<float> scale, uint32_t max_width,
              uint32_t max_height);

// The GPU path's size rule: called with the desktop size and the display's
// scale at each opening of a capture session. Its presence is what puts a
// capture source on the GPU path.
using OutputSizePolicy = std::function<Size(uint32_t width, uint32_t height, std::optional<float> scale)>;

// The one policy: fit_size within a fixed maximum.
struct FitWithin {
    uint32_t max_width = 0;
    uint32_t max_height = 0;

    Size operator()(uint32_t width, uint32_t height, std::optional<float> scale) const {
        return fit_size(width, height, scale, max_width, max_height);
    }
};

inline OutputSizePolicy fit_within(uint32_t max_width, uint32_t max_height) {
    return FitWithin{max_width, max_height};
}

}  // namespace media
