#pragma once
// The BGRA-to-I420 routine (BT.601, limited range) behind an interface, so the
// conversion's failure path can be driven by a fake.
#include <cstdint>
#include <expected>
#include <span>
#include <string>

namespace convert {

// The routine's own error: why the sizes it was given don't fit together.
struct YuvError {
    std::string text;
    friend bool operator==(const YuvError&, const YuvError&) = default;
};

// A destination picture: three writable planes with their strides.
struct I420Target {
    std::span<uint8_t> y;
    std::span<uint8_t> u;
    std::span<uint8_t> v;
    uint32_t y_stride = 0;
    uint32_t u_stride = 0;
    uint32_t v_stride = 0;
    uint32_t width = 0;
    uint32_t height = 0;
};

class ColorRoutine {
public:
    virtual ~ColorRoutine() = default;
    // Reads height rows of width BGRA pixels, `src_stride` bytes apart; `src`
    // must hold src_stride * height bytes. Converts nothing when any size does
    // not fit.
    virtual std::expected<void, YuvError> bgra_to_i420(std::span<const uint8_t> src, uint32_t src_stride,
                                                       const I420Target& dst) const = 0;
};

// The libyuv routine with every length checked first (it takes none itself and
// would flip the picture on a negative height).
const ColorRoutine& libyuv_routine();

}  // namespace convert
