/*
 * Chooses an even output size: a picture that already fits keeps its even-truncated size;
 * otherwise one factor, the fit capped at 1/scale for scales above 1, shrinks both sides, snapping
 * to exact halves or thirds when that factor lies within 2% above them.
 */
#include "media-core/output_size.h"

#include <cmath>

namespace media {

namespace {

// The smaller of two ratios, a NaN operand (0 / 0) losing to the other.
double min_ignoring_nan(double a, double b) {
    if (std::isnan(a)) return b;
    if (std::isnan(b)) return a;
    return a < b ? a : b;
}

uint32_t scaled_side(uint32_t side, double factor) {
    // The tiny addend lets a product that float error leaves just under a whole number reach it;
    // NaN or negative becomes 0, and a side that would be 0 becomes 2.
    double v = double(side) * factor + 0.000001;
    if (std::isnan(v) || v < 0.0) v = 0.0;
    if (v > 4294967295.0) v = 4294967295.0;
    uint32_t out = static_cast<uint32_t>(v) & ~uint32_t{1};
    return out < 3 ? 2 : out;
}

}  // namespace

Size fit_size(uint32_t width, uint32_t height, std::optional<float> scale, uint32_t max_width,
              uint32_t max_height) {
    const uint32_t w = width & ~uint32_t{1};
    const uint32_t h = height & ~uint32_t{1};
    if (w <= max_width && h <= max_height) return Size{w, h};

    const double fit = min_ignoring_nan(double(max_width) / double(w), double(max_height) / double(h));
    const double cap = (scale && *scale > 1.0f) ? 1.0 / double(*scale) : 1.0;
    const double u = min_ignoring_nan(fit, cap);

    if (w % 4 == 0 && h % 4 == 0 && 0.98 * u <= 0.5 && u >= 0.5 && fit >= 0.5) return Size{w / 2, h / 2};
    constexpr double third = 1.0 / 3.0;
    if (w % 6 == 0 && h % 6 == 0 && 0.98 * u <= third && u >= third && fit >= third)
        return Size{w / 3, h / 3};
    return Size{scaled_side(w, u), scaled_side(h, u)};
}

}  // namespace media
