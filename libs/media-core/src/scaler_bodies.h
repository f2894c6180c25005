#pragma once
// The per-row kernels of the plane scaler, one set per instruction-set body.
// The driver in plane_scaler.cpp does the checks and the loops; a body only
// computes. All sums are exact 32-bit integers, so every body gives the same
// bytes.
#include <cstddef>
#include <cstdint>

namespace media::scaler {

struct Horizontal {
    const uint32_t* starts;
    const uint16_t* weights;   // i * stride + k
    const uint32_t* by_tap;    // k * count + i
    size_t stride;             // weights per output in the table
    size_t taps;               // taps to sum: the table's, less trailing taps of weight 0 everywhere
    size_t count;              // output length of the axis
    const uint32_t* row_sums;  // indexed by source column
};

// The horizontal pass straight from the source bytes, for bodies with byte
// shuffles: outputs in groups of four, each group's windows inside 16 source
// bytes from bases[g]. For tap pair p, controls[(p * groups + g) * 16 ...]
// picks the bytes of taps 2p and 2p + 1 of the group's four outputs as 16-bit
// values and weights[(p * groups + g) * 8 ...] holds their weights.
struct Shuffled {
    const uint32_t* bases;
    const uint8_t* controls;
    const int16_t* weights;
    size_t groups;
    size_t pairs;
};

// One output row, or two that share source rows, through the shuffled
// tables: the source rows of the vertical taps that weigh something
// (pointers to column 0, readable from column `first` to column `end` - 1)
// with their weights for the first output row and, when there is a second,
// for that one (0 where a row is not its tap).
struct ShuffledRow {
    const uint8_t* const* rows;
    const uint32_t* row_weights;
    size_t row_count;
    size_t first;
    size_t end;
    const uint32_t* second_weights = nullptr;
};

// At most this many vertical taps go through the shuffled form.
inline constexpr size_t kShuffledMaxRows = 8;

struct Kernels {
    // out[i] = (r0[2i] + r0[2i+1] + r1[2i] + r1[2i+1] + 2) >> 2, i < count
    void (*block2)(const uint8_t* r0, const uint8_t* r1, uint8_t* out, size_t count);
    // out[i] = (sum of the 3 x 3 block + 4) / 9
    void (*block3)(const uint8_t* r0, const uint8_t* r1, const uint8_t* r2, uint8_t* out, size_t count);
    // sums[i] = w * src[i] (or += when accumulating), i < count
    void (*vertical)(uint32_t* sums, const uint8_t* src, size_t count, uint32_t w, bool accumulate);
    // Two taps at once: sums[i] (+)= w0 * a[i] + w1 * b[i]
    void (*vertical2)(uint32_t* sums, const uint8_t* a, const uint8_t* b, size_t count, uint32_t w0, uint32_t w1,
                      bool accumulate);
    // out[x - left] for output columns left .. right - 1
    void (*horizontal)(const Horizontal& h, uint8_t* out, size_t left, size_t right);
    // Both passes of one output row (or two, the second into out2) for
    // columns left .. right - 1 through the shuffled tables; null where the
    // body has none.
    void (*shuffled)(const Shuffled& s, const Horizontal& h, const ShuffledRow& row, uint8_t* out, uint8_t* out2,
                     size_t left, size_t right);
};

const Kernels& scalar_kernels();
const Kernels& sse2_kernels();
const Kernels& avx2_kernels();

// Shared by the bodies for their remainders and dedicated forms.
inline uint8_t round_q24(uint32_t sum) { return static_cast<uint8_t>((sum + 8388608u) >> 24); }

// Room the vector bodies may read past the last row sum (never used).
inline constexpr size_t kRowSumsPadding = 16;

inline void vertical_scalar(uint32_t* sums, const uint8_t* src, size_t count, uint32_t w, bool accumulate) {
    if (accumulate) {
        for (size_t i = 0; i < count; ++i) sums[i] += w * src[i];
    } else {
        for (size_t i = 0; i < count; ++i) sums[i] = w * src[i];
    }
}

inline void vertical2_scalar(uint32_t* sums, const uint8_t* a, const uint8_t* b, size_t count, uint32_t w0,
                             uint32_t w1, bool accumulate) {
    if (accumulate) {
        for (size_t i = 0; i < count; ++i) sums[i] += w0 * a[i] + w1 * b[i];
    } else {
        for (size_t i = 0; i < count; ++i) sums[i] = w0 * a[i] + w1 * b[i];
    }
}

inline void block2_scalar(const uint8_t* r0, const uint8_t* r1, uint8_t* out, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        const uint32_t sum = uint32_t{r0[2 * i]} + r0[2 * i + 1] + r1[2 * i] + r1[2 * i + 1];
        out[i] = static_cast<uint8_t>((sum + 2) >> 2);
    }
}

inline void block3_scalar(const uint8_t* r0, const uint8_t* r1, const uint8_t* r2, uint8_t* out, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        uint32_t sum = 4;
        sum += uint32_t{r0[3 * i]} + r0[3 * i + 1] + r0[3 * i + 2];
        sum += uint32_t{r1[3 * i]} + r1[3 * i + 1] + r1[3 * i + 2];
        sum += uint32_t{r2[3 * i]} + r2[3 * i + 1] + r2[3 * i + 2];
        out[i] = static_cast<uint8_t>(sum / 9);
    }
}

inline uint8_t horizontal_one(const Horizontal& h, size_t x);

// One output pixel straight from the source rows: each row's horizontal sum,
// weighted by its vertical weight. Exact, so equal to the two-pass order.
inline uint8_t direct_one(const Horizontal& h, const ShuffledRow& row, size_t x) {
    const uint16_t* w = h.weights + x * h.stride;
    uint32_t sum = 0;
    for (size_t t = 0; t < row.row_count; ++t) {
        const uint8_t* p = row.rows[t] + h.starts[x];
        uint32_t across = 0;
        for (size_t k = 0; k < h.taps; ++k) across += uint32_t{w[k]} * p[k];
        sum += row.row_weights[t] * across;
    }
    return round_q24(sum);
}

// The dedicated forms for 2, 3 and 4 taps.
inline void horizontal_fixed(const Horizontal& h, uint8_t* out, size_t left, size_t right) {
    const uint32_t* rs = h.row_sums;
    const uint16_t* w = h.weights;
    switch (h.taps) {
        case 2:
            for (size_t x = left; x < right; ++x) {
                const uint32_t* s = rs + h.starts[x];
                const uint16_t* q = w + h.stride * x;
                out[x - left] = round_q24(q[0] * s[0] + q[1] * s[1]);
            }
            return;
        case 3:
            for (size_t x = left; x < right; ++x) {
                const uint32_t* s = rs + h.starts[x];
                const uint16_t* q = w + h.stride * x;
                out[x - left] = round_q24(q[0] * s[0] + q[1] * s[1] + q[2] * s[2]);
            }
            return;
        case 4:
            for (size_t x = left; x < right; ++x) {
                const uint32_t* s = rs + h.starts[x];
                const uint16_t* q = w + h.stride * x;
                out[x - left] = round_q24(q[0] * s[0] + q[1] * s[1] + q[2] * s[2] + q[3] * s[3]);
            }
            return;
        default:
            for (size_t x = left; x < right; ++x) out[x - left] = horizontal_one(h, x);
    }
}

inline uint8_t horizontal_one(const Horizontal& h, size_t x) {
    const uint32_t* s = h.row_sums + h.starts[x];
    const uint16_t* w = h.weights + x * h.stride;
    uint32_t sum = 0;
    for (size_t k = 0; k < h.taps; ++k) sum += uint32_t{w[k]} * s[k];
    return round_q24(sum);
}

}  // namespace media::scaler
