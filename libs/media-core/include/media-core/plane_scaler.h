#pragma once
// Box-filter downscaler of one 8-bit plane: each output pixel is the
// area-weighted mean of the source pixels its footprint covers. Made once for
// a pair of sizes, applied to any rectangle of the output.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "media-core/rect.h"

namespace media {

// The filter table of one axis, source length n to output length m, with
// 12-bit fixed-point weights (4096 stands for 1).
struct BoxWeights {
    std::vector<uint32_t> starts;   // m entries: first source index of each window
    std::vector<uint16_t> weights;  // m * taps entries; entry i * taps + k weights starts[i] + k
    size_t taps = 0;                // the same for every output index of the axis
};

// Requires 1 <= m <= n (a broken invariant otherwise). Every window lies in the
// source, every weight is >= 0 and each output's weights add up to 4096.
BoxWeights box_weights(uint32_t n, uint32_t m);

// The instruction-set bodies; all give identical bytes.
enum class ScalerBody { Scalar, Sse2, Avx2 };

// The fastest body this processor and operating system allow, found once.
ScalerBody detected_scaler_body();
bool scaler_body_available(ScalerBody body);

class PlaneScaler {
public:
    // Requires 1 <= dst side <= src side on both axes.
    PlaneScaler(uint32_t src_width, uint32_t src_height, uint32_t dst_width, uint32_t dst_height);

    // Writes the output pixels inside `rect` (output coordinates) and no other
    // destination byte; reads only the source pixels those need. Pixel (x, y)
    // of a plane is the byte at y * stride + x; the slices need only reach the
    // last byte read or written. A rectangle outside the output or a slice too
    // short is a broken invariant.
    void scale(std::span<const uint8_t> src, size_t src_stride, std::span<uint8_t> dst, size_t dst_stride,
               Rect rect);
    // The same through a chosen body (which must be available).
    void scale_with(ScalerBody body, std::span<const uint8_t> src, size_t src_stride, std::span<uint8_t> dst,
                    size_t dst_stride, Rect rect);

    std::optional<uint32_t> block() const { return block_; }
    const BoxWeights& horizontal() const { return horizontal_; }
    const BoxWeights& vertical() const { return vertical_; }
    uint32_t src_width() const { return src_width_; }
    uint32_t src_height() const { return src_height_; }
    uint32_t dst_width() const { return dst_width_; }
    uint32_t dst_height() const { return dst_height_; }

    struct Tables;  // the bodies' view of the scaler

private:
    void build_shuffle_tables();

    std::optional<uint32_t> block_;
    BoxWeights horizontal_;
    BoxWeights vertical_;
    std::vector<uint32_t> row_sums_;  // scratch of the vertical pass
    // The horizontal weights tap-major as 32-bit values, for the vector bodies.
    std::vector<uint32_t> horizontal_by_tap_;
    size_t horizontal_taps_used_ = 1;
    // Byte-shuffle tables of the horizontal pass (groups of four outputs);
    // no pairs when some group's windows span more than 16 source bytes.
    std::vector<uint32_t> shuffle_bases_;
    std::vector<uint8_t> shuffle_controls_;
    std::vector<int16_t> shuffle_weights_;
    size_t shuffle_pairs_ = 0;
    uint32_t src_width_ = 0;
    uint32_t src_height_ = 0;
    uint32_t dst_width_ = 0;
    uint32_t dst_height_ = 0;
};

}  // namespace media
