/*
 * Shrinks one 8-bit plane by an area-weighted box filter whose horizontal and vertical tables sum
 * to 4096 per output, writing only a given output rectangle. The constructor builds the tables, a
 * tap-major copy of the horizontal weights and, where windows are narrow enough, byte-shuffle
 * tables. Exact 2:1 or 3:1 on both axes uses block-mean kernels instead. Otherwise each output row
 * sums its vertical taps into row_sums_ for a horizontal kernel, or a shuffled kernel does both
 * straight from the source rows, sometimes for two output rows at once. Every access is checked
 * against its slice first.
 */
#include "media-core/plane_scaler.h"

#include <cpuid.h>

#include <algorithm>

#include "base/invariant.h"
#include "scaler_bodies.h"

namespace media {

namespace {

// CPUID leaf 1 ECX bits 26 and 27 (XSAVE, OS-enabled XSAVE), XCR0 bits 1 and 2 (SSE and AVX
// state), then leaf 7 EBX bit 5 (AVX2).
bool cpu_has_avx2() {
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
    const bool xsave = (c & (1u << 26)) != 0;
    const bool osxsave = (c & (1u << 27)) != 0;
    if (!xsave || !osxsave) return false;
    // The operating system must save the SSE and AVX register state.
    uint32_t xcr0_lo = 0, xcr0_hi = 0;
    __asm__ volatile("xgetbv" : "=a"(xcr0_lo), "=d"(xcr0_hi) : "c"(0));
    if ((xcr0_lo & 0x6u) != 0x6u) return false;
    if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
    return (b & (1u << 5)) != 0;
}

const scaler::Kernels& kernels_for(ScalerBody body) {
    switch (body) {
        case ScalerBody::Scalar: return scaler::scalar_kernels();
        case ScalerBody::Sse2: return scaler::sse2_kernels();
        case ScalerBody::Avx2: return scaler::avx2_kernels();
    }
    return scaler::scalar_kernels();
}

}  // namespace

ScalerBody detected_scaler_body() {
    // Detected once, on first use; SSE2 is taken without a check, and Scalar is reached only by
    // asking for it in scale_with.
    static const ScalerBody body = cpu_has_avx2() ? ScalerBody::Avx2 : ScalerBody::Sse2;
    return body;
}

bool scaler_body_available(ScalerBody body) {
    return body != ScalerBody::Avx2 || detected_scaler_body() == ScalerBody::Avx2;
}

PlaneScaler::PlaneScaler(uint32_t src_width, uint32_t src_height, uint32_t dst_width, uint32_t dst_height)
    : src_width_(src_width), src_height_(src_height), dst_width_(dst_width), dst_height_(dst_height) {
    // Both axes must shrink by the same factor: 1920 × 1080 to 960 × 540 is block 2, while 8 × 6
    // to 4 × 2 keeps the general filter. The 64-bit products keep 2 × dst from wrapping.
    if (src_width == 2 * uint64_t{dst_width} && src_height == 2 * uint64_t{dst_height}) {
        block_ = 2;
    } else if (src_width == 3 * uint64_t{dst_width} && src_height == 3 * uint64_t{dst_height}) {
        block_ = 3;
    }
    // box_weights throws for a zero or larger target; the tables are built even for block sizes.
    horizontal_ = box_weights(src_width, dst_width);
    vertical_ = box_weights(src_height, dst_height);
    // One 32-bit vertical sum per source column, indexed by absolute column, plus
    // scaler::kRowSumsPadding entries.
    row_sums_.assign(size_t{src_width} + scaler::kRowSumsPadding, 0);
    const size_t taps = horizontal_.taps;
    horizontal_by_tap_.resize(taps * dst_width);
    for (size_t i = 0; i < dst_width; ++i)
        for (size_t k = 0; k < taps; ++k) {
            // Tap k of output i goes to k × dst_width + i. horizontal_taps_used_ ends one past the
            // last tap that weighs anything: an exact 1.5 ratio has 3 taps with weights 2731,
            // 1365, 0 and 1365, 2731, 0, so it stays 2.
            horizontal_by_tap_[k * dst_width + i] = horizontal_.weights[i * taps + k];
            if (horizontal_.weights[i * taps + k] != 0) horizontal_taps_used_ = std::max(horizontal_taps_used_, k + 1);
        }
    if (!block_) build_shuffle_tables();
}

void PlaneScaler::build_shuffle_tables() {
    const size_t used = horizontal_taps_used_;
    const size_t groups = dst_width_ / 4;
    const size_t pairs = (used + 1) / 2;
    // Returns without tables or setting shuffle_pairs_ when there is no whole group of four
    // outputs or the used taps need more than four pairs.
    if (groups == 0 || pairs > 4) return;
    const auto& starts = horizontal_.starts;
    for (size_t g = 0; g < groups; ++g)
        if (starts[4 * g + 3] + used - starts[4 * g] > 16) return;
    shuffle_bases_.resize(groups);
    shuffle_controls_.assign(pairs * groups * 16, 0x80);  // 0x80: a zero byte
    shuffle_weights_.assign(pairs * groups * 8, 0);
    const size_t stride = horizontal_.taps;
    for (size_t g = 0; g < groups; ++g) {
        const uint32_t base = starts[4 * g];
        shuffle_bases_[g] = base;
        for (size_t p = 0; p < pairs; ++p) {
            // For pair p and group g: bytes 4j and 4j + 2 of the control pick output j's taps 2p
            // and 2p + 1 relative to the group base, bytes 4j + 1 and 4j + 3 stay 0x80, and the
            // eight weights follow the same order. A tap at or past used keeps 0x80 and weight 0.
            uint8_t* ctl = shuffle_controls_.data() + (p * groups + g) * 16;
            int16_t* w = shuffle_weights_.data() + (p * groups + g) * 8;
            for (size_t j = 0; j < 4; ++j) {
                const size_t x = 4 * g + j;
                for (size_t e = 0; e < 2; ++e) {
                    const size_t k = 2 * p + e;
                    if (k >= used) continue;
                    ctl[4 * j + 2 * e] = static_cast<uint8_t>(starts[x] - base + k);
                    w[2 * j + e] = static_cast<int16_t>(horizontal_.weights[x * stride + k]);
                }
            }
        }
    }
    shuffle_pairs_ = pairs;
}

void PlaneScaler::scale(std::span<const uint8_t> src, size_t src_stride, std::span<uint8_t> dst,
                        size_t dst_stride, Rect rect) {
    scale_with(detected_scaler_body(), src, src_stride, dst, dst_stride, rect);
}

void PlaneScaler::scale_with(ScalerBody body, std::span<const uint8_t> src, size_t src_stride,
                             std::span<uint8_t> dst, size_t dst_stride, Rect rect) {
    // An empty rectangle returns before any check, even one lying outside the output.
    if (rect.empty()) return;
    // Only the width is checked here; dst_row checks the height per row, so rows above an
    // out-of-range one are already written when it throws.
    base::ensure(rect.right <= dst_width_, "scale rectangle beyond the output width");
    const scaler::Kernels& k = kernels_for(body);
    const size_t left = rect.left;
    const size_t right = rect.right;

    // The destination row's bytes, and `columns` source bytes of row r from
    // column c, checked against the slices.
    auto dst_row = [&](size_t y) {
        base::ensure(y < dst_height_, "scale rectangle beyond the output height");
        base::ensure(y * dst_stride + right <= dst.size(), "scale destination too short");
        return dst.data() + y * dst_stride + left;
    };
    auto src_row = [&](size_t r, size_t c, size_t columns) {
        // The whole span r × stride + c + columns is checked, so a source slice may end right
        // after the last byte used, with no trailing padding.
        base::ensure(r * src_stride + c + columns <= src.size(), "scale source too short");
        return src.data() + r * src_stride + c;
    };

    if (block_) {
        // Output row y averages source rows f·y to f·y + f − 1 from column f·left, f bytes per
        // output; with f = 2, row 5 reads rows 10 and 11.
        const size_t f = *block_;
        const size_t count = right - left;
        for (size_t y = rect.top; y < rect.bottom; ++y) {
            uint8_t* out = dst_row(y);
            const uint8_t* r0 = src_row(f * y, f * left, f * count);
            const uint8_t* r1 = src_row(f * y + 1, f * left, f * count);
            if (f == 2) {
                k.block2(r0, r1, out, count);
            } else {
                k.block3(r0, r1, src_row(f * y + 2, f * left, f * count), out, count);
            }
        }
        return;
    }

    const size_t h_taps = horizontal_.taps;
    base::ensure(h_taps > 0, "horizontal pass without taps");
    // c0..c1 spans the source columns the rectangle reads, from the first output's start to the
    // last output's start plus taps (starts never decrease). sums is offset to c0, so row_sums_
    // keeps absolute columns.
    const size_t c0 = horizontal_.starts[left];
    const size_t c1 = horizontal_.starts[right - 1] + h_taps;
    // The reference sums every tap; the vector bodies leave out trailing taps
    // that weigh 0 for every output (an exact 1.5 ratio never uses its third).
    const size_t summed = body == ScalerBody::Scalar ? h_taps : horizontal_taps_used_;
    const scaler::Horizontal h{horizontal_.starts.data(), horizontal_.weights.data(), horizontal_by_tap_.data(),
                               h_taps, summed, dst_width_, row_sums_.data()};
    const size_t v_taps = vertical_.taps;
    const size_t columns = c1 - c0;
    uint32_t* sums = row_sums_.data() + c0;
    const scaler::Shuffled shuffled{shuffle_bases_.data(), shuffle_controls_.data(), shuffle_weights_.data(),
                                    shuffle_bases_.size(), shuffle_pairs_};
    // Needs both a kernel that offers the path and tables that build_shuffle_tables completed.
    const bool use_shuffled = k.shuffled != nullptr && shuffle_pairs_ > 0;
    for (size_t y = rect.top; y < rect.bottom; ++y) {
        uint8_t* out = dst_row(y);
        const uint16_t* weights = vertical_.weights.data() + y * v_taps;
        const size_t first_row = vertical_.starts[y];
        if (use_shuffled) {
            // Straight from the source rows that weigh something; with the
            // next output row too when the two share source rows.
            const uint8_t* rows[scaler::kShuffledMaxRows];
            uint32_t first_weights[scaler::kShuffledMaxRows], second_weights[scaler::kShuffledMaxRows];
            // (Only when both rows' slices hold them, so that a short slice
            // still fails at its own row, after the rows before it.)
            const size_t lo = first_row;
            // The next row's bounds before its table entry: a rectangle may reach past the output.
            const bool two = y + 1 < rect.bottom && y + 1 < dst_height_ &&
                             vertical_.starts[y + 1] < first_row + v_taps && (y + 1) * dst_stride + right <= dst.size() &&
                             (vertical_.starts[y + 1] + v_taps - 1) * src_stride + c1 <= src.size();
            const uint16_t* next = weights + v_taps;
            // hi ends this row's window, or the next row's when fused, so lo..hi is the union of
            // both; starts 6 and 7 with 3 taps give rows 6 to 9.
            const size_t hi = two ? vertical_.starts[y + 1] + v_taps : first_row + v_taps;
            size_t count = 0, shared = 0;
            // Only rows weighted for either output are kept. count may run one past
            // kShuffledMaxRows, which stops the scan and marks the batch too large.
            for (size_t r = lo; r < hi && count <= scaler::kShuffledMaxRows; ++r) {
                const uint32_t w0 = r < first_row + v_taps ? weights[r - first_row] : 0;
                const size_t next_start = two ? vertical_.starts[y + 1] : hi;
                const uint32_t w1 = two && r >= next_start ? next[r - next_start] : 0;
                if (w0 == 0 && w1 == 0) continue;
                shared += w0 != 0 && w1 != 0;
                if (count < scaler::kShuffledMaxRows) {
                    // Minus c0 so the kernel indexes by absolute column, after src_row has checked
                    // the c0..c1 span.
                    rows[count] = src_row(r, c0, columns) - c0;
                    first_weights[count] = w0;
                    second_weights[count] = w1;
                }
                ++count;
            }
            // Fused only when the two outputs share a weighted source row; otherwise, or with too
            // many rows, the row is tried alone.
            if (count <= scaler::kShuffledMaxRows && (!two || shared > 0)) {
                k.shuffled(shuffled, h,
                           scaler::ShuffledRow{rows, first_weights, count, c0, c1, two ? second_weights : nullptr},
                           out, two ? dst_row(y + 1) : nullptr, left, right);
                if (two) ++y;
                continue;
            }
            // Alone: its own rows only.
            size_t own = 0;
            for (size_t t = 0; t < v_taps && own <= scaler::kShuffledMaxRows; ++t) {
                if (weights[t] == 0) continue;
                if (own < scaler::kShuffledMaxRows) {
                    rows[own] = src_row(first_row + t, c0, columns) - c0;
                    first_weights[own] = weights[t];
                }
                ++own;
            }
            // A row with too many weighted source rows even alone falls through to the two-pass
            // path below.
            if (own <= scaler::kShuffledMaxRows) {
                k.shuffled(shuffled, h, scaler::ShuffledRow{rows, first_weights, own, c0, c1}, out, nullptr, left,
                           right);
                continue;
            }
        }
        if (body == ScalerBody::Scalar) {
            // The reference: clear, then add every tap that has a weight.
            std::fill(sums, sums + columns, 0u);
            for (size_t t = 0; t < v_taps; ++t) {
                if (weights[t] == 0) continue;
                k.vertical(sums, src_row(first_row + t, c0, columns), columns, weights[t], true);
            }
        } else {
            // Taps of weight 0 skipped, the others two at a time; the first
            // step stores instead of clearing and adding.
            bool accumulate = false;
            size_t pending = v_taps;  // a tap waiting for a partner
            for (size_t t = 0; t < v_taps; ++t) {
                if (weights[t] == 0) continue;
                if (pending == v_taps) {
                    pending = t;
                    continue;
                }
                k.vertical2(sums, src_row(first_row + pending, c0, columns), src_row(first_row + t, c0, columns),
                            columns, weights[pending], weights[t], accumulate);
                accumulate = true;
                pending = v_taps;
            }
            if (pending != v_taps) {
                k.vertical(sums, src_row(first_row + pending, c0, columns), columns, weights[pending], accumulate);
                accumulate = true;
            }
            // With no weighted tap nothing was stored, and row_sums_ would still hold an earlier
            // row's sums.
            if (!accumulate) std::fill(sums, sums + columns, 0u);
        }
        // Reads row_sums_ through h and writes outputs left to right − 1 of this row.
        k.horizontal(h, out, left, right);
    }
}

}  // namespace media
