#pragma once
#include <cstdint>

namespace media {

// A picture size in pixels.
struct Size {
    uint32_t width = 0;
    uint32_t height = 0;

    friend bool operator==(const Size&, const Size&) = default;
};

}  // namespace media
