// The plain reference: the steps as written, one sample at a time.
#include "scaler_bodies.h"

namespace media::scaler {

namespace {

void horizontal(const Horizontal& h, uint8_t* out, size_t left, size_t right) {
    for (size_t x = left; x < right; ++x) out[x - left] = horizontal_one(h, x);
}

}  // namespace

const Kernels& scalar_kernels() {
    static constexpr Kernels kernels{block2_scalar, block3_scalar, vertical_scalar, vertical2_scalar, horizontal, nullptr};
    return kernels;
}

}  // namespace media::scaler
