// The AVX2 body, taken when the processor and the operating system allow it.
// Everything this file needs is included before the target switch, so no
// shared inline code is compiled for AVX2 only.
#include <immintrin.h>

#include "scaler_bodies.h"

#pragma GCC push_options
#pragma GCC target("avx2")

namespace media::scaler {

namespace {

// Averages 2x2 blocks, sixteen outputs per pass. Each 16-bit lane of a 32-byte row load holds an
// even and an odd source byte, and the mask and the 8-bit shift split them apart.
void block2(const uint8_t* r0, const uint8_t* r1, uint8_t* out, size_t count) {
    const __m256i low_bytes = _mm256_set1_epi16(0x00FF);
    const __m256i two = _mm256_set1_epi16(2);
    size_t i = 0;
    for (; i + 16 <= count; i += 16) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r0 + 2 * i));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r1 + 2 * i));
        // Four pixels plus the rounding 2 come to at most 1022, so the sum stays exact in 16-bit
        // lanes.
        __m256i sum = _mm256_add_epi16(_mm256_and_si256(a, low_bytes), _mm256_srli_epi16(a, 8));
        sum = _mm256_add_epi16(sum, _mm256_and_si256(b, low_bytes));
        sum = _mm256_add_epi16(sum, _mm256_srli_epi16(b, 8));
        sum = _mm256_srli_epi16(_mm256_add_epi16(sum, two), 2);
        // packus leaves eight result bytes at the bottom of each 128-bit lane. Selector 0x08 moves
        // those two qwords into positions 0 and 1, so the low 128 bits hold outputs i .. i + 15 in
        // order.
        const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi16(sum, sum), 0x08);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm256_castsi256_si128(packed));
    }
    // The scalar form finishes the fewer than 16 outputs that are left, starting where the vector
    // loop stopped.
    block2_scalar(r0 + 2 * i, r1 + 2 * i, out + i, count - i);
}

inline __m256i load8_u32(const uint8_t* p) {
    return _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
}

// Adds or writes one weighted source row into the 32-bit column sums, 32 columns per pass as four
// groups of eight, with the scalar form taking the tail.
void vertical(uint32_t* sums, const uint8_t* src, size_t count, uint32_t w, bool accumulate) {
    const __m256i wv = _mm256_set1_epi32(static_cast<int>(w));
    size_t i = 0;
    for (; i + 32 <= count; i += 32) {
        for (size_t j = 0; j < 32; j += 8) {
            __m256i p = _mm256_mullo_epi32(load8_u32(src + i + j), wv);
            __m256i* s = reinterpret_cast<__m256i*>(sums + i + j);
            if (accumulate) p = _mm256_add_epi32(p, _mm256_loadu_si256(s));
            _mm256_storeu_si256(s, p);
        }
    }
    vertical_scalar(sums + i, src + i, count - i, w, accumulate);
}

// Two rows in one pass. The broadcast constant puts w0 in the low 16-bit half and w1 in the high
// half, so each madd lane yields w0 * a + w1 * b.
void vertical2(uint32_t* sums, const uint8_t* a, const uint8_t* b, size_t count, uint32_t w0, uint32_t w1,
               bool accumulate) {
    // Exact signed 16-bit multiply-add of interleaved (a, b) pairs: weights are
    // at most 4096 and pixels at most 255.
    const __m256i w = _mm256_set1_epi32(static_cast<int>((w1 << 16) | w0));
    size_t i = 0;
    for (; i + 32 <= count; i += 32) {
        for (size_t j = 0; j < 32; j += 16) {
            const __m128i pa = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i + j));
            const __m128i pb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i + j));
            // Interleaving gives (a[k], b[k]) pairs: bytes 0..7 feed lo for sums i + j .. i + j +
            // 7 and bytes 8..15 feed hi for the next eight. Both weights at 4096 and both pixels
            // at 255 give 2088960, inside int32.
            __m256i lo = _mm256_madd_epi16(_mm256_cvtepu8_epi16(_mm_unpacklo_epi8(pa, pb)), w);
            __m256i hi = _mm256_madd_epi16(_mm256_cvtepu8_epi16(_mm_unpackhi_epi8(pa, pb)), w);
            __m256i* s = reinterpret_cast<__m256i*>(sums + i + j);
            if (accumulate) {
                lo = _mm256_add_epi32(lo, _mm256_loadu_si256(s));
                hi = _mm256_add_epi32(hi, _mm256_loadu_si256(s + 1));
            }
            _mm256_storeu_si256(s, lo);
            _mm256_storeu_si256(s + 1, hi);
        }
    }
    vertical2_scalar(sums + i, a + i, b + i, count - i, w0, w1, accumulate);
}

// Adds half of 1 << 24 before the shift, so the Q24 sum rounds to nearest, as the scalar round_q24
// does.
inline __m256i round_q24(__m256i acc) {
    return _mm256_srli_epi32(_mm256_add_epi32(acc, _mm256_set1_epi32(8388608)), 24);
}

// Eight rounded Q24 sums to eight bytes.
inline void store8(uint8_t* out, __m256i acc) {
    // Mask bytes 0, 4, 8 and 12 take the low byte of each 32-bit lane into the first four bytes of
    // each 128-bit half, and -1 zeroes the rest.
    const __m256i v = round_q24(acc);
    const __m256i bytes = _mm256_shuffle_epi8(
        v, _mm256_setr_epi8(0, 4, 8, 12, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0, 4, 8, 12, -1, -1, -1,
                            -1, -1, -1, -1, -1, -1, -1, -1, -1));
    // Dwords 0 and 4 hold those two four-byte groups, which are joined into the low eight bytes
    // for the 64-bit store.
    const __m256i joined = _mm256_permutevar8x32_epi32(bytes, _mm256_setr_epi32(0, 4, 1, 1, 1, 1, 1, 1));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(joined));
}

// Thirty-two rounded Q24 sums (four groups of eight) to 32 bytes.
inline void store32(uint8_t* out, __m256i a, __m256i b, __m256i c, __m256i d) {
    // packus works per 128-bit lane, so ab holds a0..3 and b0..3 low and a4..7 and b4..7 high,
    // saturated to 16 bits.
    const __m256i ab = _mm256_packus_epi32(round_q24(a), round_q24(b));
    const __m256i cd = _mm256_packus_epi32(round_q24(c), round_q24(d));
    const __m256i bytes = _mm256_packus_epi16(ab, cd);
    // After the byte pack the dwords run a0..3, b0..3, c0..3, d0..3, a4..7, b4..7, c4..7, d4..7.
    // The permute 0, 4, 1, 5, 2, 6, 3, 7 restores the order a0..7, b0..7, c0..7, d0..7.
    const __m256i ordered = _mm256_permutevar8x32_epi32(bytes, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), ordered);
}

// The Q24 sums of outputs x .. x + 7. When the eight windows span at most 16
// row sums, the taps come from two loads and in-register permutes; otherwise
// from gathers.
// Taps = 0 takes the tap count from the table; 2, 3 and 4 are dedicated forms.
template <size_t Taps>
inline __m256i horizontal8(const Horizontal& h, size_t x) {
    // A fixed Taps gives the tap loops below a constant count that the compiler can unroll.
    const size_t taps = Taps == 0 ? h.taps : Taps;
    const uint32_t base = h.starts[x];
    const __m256i starts = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(h.starts + x));
    __m256i acc = _mm256_setzero_si256();
    // Example: with starts[x] = 10, starts[x + 7] = 17 and 2 taps, the windows cover row sums 10
    // .. 18, a span of 9, which fits in the 16 sums loaded as lo and hi.
    if (h.starts[x + 7] + taps - base <= 16) {
        const __m256i rel = _mm256_sub_epi32(starts, _mm256_set1_epi32(static_cast<int>(base)));
        // These two loads may read past the last row sum in use, which is the room kRowSumsPadding
        // reserves.
        const __m256i lo = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(h.row_sums + base));
        const __m256i hi = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(h.row_sums + base + 8));
        const __m256i seven = _mm256_set1_epi32(7);
        for (size_t k = 0; k < taps; ++k) {
            const __m256i idx = _mm256_add_epi32(rel, _mm256_set1_epi32(static_cast<int>(k)));
            // permutevar uses only the low three bits of each index, so both registers are read at
            // idx mod 8, and the blend keeps hi where idx > 7. In the example, lane 7 at k = 1 has
            // idx 8 and takes hi[0], which is row sum 18.
            const __m256i from_lo = _mm256_permutevar8x32_epi32(lo, idx);
            const __m256i from_hi = _mm256_permutevar8x32_epi32(hi, idx);
            const __m256i s = _mm256_blendv_epi8(from_lo, from_hi, _mm256_cmpgt_epi32(idx, seven));
            // by_tap is tap-major, so tap k's weights for outputs x .. x + 7 are eight consecutive
            // values.
            const __m256i w = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(h.by_tap + k * h.count + x));
            acc = _mm256_add_epi32(acc, _mm256_mullo_epi32(s, w));
        }
        return acc;
    }
    // Wider spans gather each lane's row sum, using starts + k as element indices scaled by 4
    // bytes.
    const int* sums = reinterpret_cast<const int*>(h.row_sums);
    for (size_t k = 0; k < taps; ++k) {
        const __m256i idx = _mm256_add_epi32(starts, _mm256_set1_epi32(static_cast<int>(k)));
        const __m256i s = _mm256_i32gather_epi32(sums, idx, 4);
        const __m256i w = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(h.by_tap + k * h.count + x));
        acc = _mm256_add_epi32(acc, _mm256_mullo_epi32(s, w));
    }
    return acc;
}

// Writes out[0 .. right - left) in blocks of 32, then blocks of 8, then single outputs through
// horizontal_one.
template <size_t Taps>
void horizontal_taps(const Horizontal& h, uint8_t* out, size_t left, size_t right) {
    size_t x = left;
    for (; x + 32 <= right; x += 32)
        store32(out + (x - left), horizontal8<Taps>(h, x), horizontal8<Taps>(h, x + 8),
                horizontal8<Taps>(h, x + 16), horizontal8<Taps>(h, x + 24));
    for (; x + 8 <= right; x += 8) store8(out + (x - left), horizontal8<Taps>(h, x));
    for (; x < right; ++x) out[x - left] = horizontal_one(h, x);
}

// Tap counts 2, 3 and 4 get fixed-count forms; any other count is read from h.taps at run time.
void horizontal(const Horizontal& h, uint8_t* out, size_t left, size_t right) {
    switch (h.taps) {
        case 2: return horizontal_taps<2>(h, out, left, right);
        case 3: return horizontal_taps<3>(h, out, left, right);
        case 4: return horizontal_taps<4>(h, out, left, right);
        default: return horizontal_taps<0>(h, out, left, right);
    }
}

// The horizontal sums of the eight outputs of groups g and g + 1 in source
// row r: the window bytes shuffled into 16-bit pairs and multiplied-added
// with the weights (exact: bytes times weights of at most 4096).
template <size_t Pairs>
inline __m256i across8(const uint8_t* r, uint32_t b0, uint32_t b1, const __m256i* ctl, const __m256i* w,
                       size_t pairs) {
    // The low half holds 16 bytes from r + b0 (group g) and the high half 16 bytes from r + b1
    // (group g + 1), so each half's shuffle stays inside its own group's window.
    const __m256i bytes =
        _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(r + b1), reinterpret_cast<const __m128i*>(r + b0));
    // The shuffle lifts the bytes of taps 2p and 2p + 1 to 16 bits, and madd sums each pair with
    // its weights. Lanes 0..3 then hold group g's outputs and lanes 4..7 group g + 1's.
    __m256i across = _mm256_madd_epi16(_mm256_shuffle_epi8(bytes, ctl[0]), w[0]);
    for (size_t p = 1; p < (Pairs == 0 ? pairs : Pairs); ++p)
        across = _mm256_add_epi32(across, _mm256_madd_epi16(_mm256_shuffle_epi8(bytes, ctl[p]), w[p]));
    return across;
}

struct Eight {
    __m256i first, second;
};

// The rounded outputs of groups g and g + 1 for one output row (Two =
// false) or two sharing their source rows: each row's horizontal sums
// times its vertical weight. Pairs / Rows = 0: counts from the tables.
template <size_t Pairs, size_t Rows, bool Two>
inline Eight shuffled8(const Shuffled& s, const uint8_t* const* rows, const __m256i* w0,
                                         const __m256i* w1, const bool* use0, const bool* use1, size_t row_count,
                                         size_t g) {
    const size_t pairs = Pairs == 0 ? s.pairs : Pairs;
    const size_t count = Rows == 0 ? row_count : Rows;
    const uint32_t b0 = s.bases[g], b1 = s.bases[g + 1];
    // The general form keeps four pairs in these arrays, so s.pairs must not exceed 4 there.
    __m256i ctl[Pairs == 0 ? 4 : Pairs], w[Pairs == 0 ? 4 : Pairs];
    for (size_t p = 0; p < pairs; ++p) {
        const size_t at = p * s.groups + g;
        // Groups g and g + 1 sit next to each other in the tables, so one 32-byte load fetches
        // both groups' control bytes, and the next load fetches both groups' weights.
        ctl[p] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s.controls + at * 16));
        w[p] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s.weights + at * 8));
    }
    __m256i acc0 = _mm256_setzero_si256(), acc1 = _mm256_setzero_si256();
    for (size_t t = 0; t < count; ++t) {
        const __m256i across = across8<Pairs>(rows[t], b0, b1, ctl, w, pairs);
        // Each row's horizontal sums are scaled by that row's vertical weight. In the two-row
        // form, a row with weight 0 for one output row is skipped for that row.
        if (!Two || use0[t]) acc0 = _mm256_add_epi32(acc0, _mm256_mullo_epi32(across, w0[t]));
        if (Two && use1[t]) acc1 = _mm256_add_epi32(acc1, _mm256_mullo_epi32(across, w1[t]));
    }
    return {round_q24(acc0), Two ? round_q24(acc1) : acc1};
}

// Sixteen rounded sums (groups g .. g + 3 as two halves) to 16 bytes.
inline void store16(uint8_t* out, __m256i a, __m256i b) {
    const __m256i words = _mm256_packus_epi32(a, b);  // groups g, g + 2 | g + 1, g + 3
    // Packing the halves leaves the four-byte groups in the order g, g + 2, g + 1, g + 3. Shuffle
    // 0xD8, which is dword order 0, 2, 1, 3, makes them g, g + 1, g + 2, g + 3.
    const __m128i bytes = _mm_packus_epi16(_mm256_castsi256_si128(words), _mm256_extracti128_si256(words, 1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_shuffle_epi32(bytes, 0xD8));
}

// Group g sits in the low half and g + 1 in the high half; both are packed with saturation into
// eight bytes in that order.
inline void store8_rounded(uint8_t* out, __m256i a) {
    const __m128i words = _mm_packus_epi32(_mm256_castsi256_si128(a), _mm256_extracti128_si256(a, 1));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(words, words));
}

template <size_t Pairs, size_t Rows, bool Two>
void shuffled_taps(const Shuffled& s, const Horizontal& h, const ShuffledRow& row, uint8_t* out, uint8_t* out2,
                   size_t left, size_t right) {
    // These arrays hold kShuffledMaxRows entries, so row.row_count must not exceed that.
    const uint8_t* rows[kShuffledMaxRows];
    __m256i w0[kShuffledMaxRows], w1[kShuffledMaxRows];
    bool use0[kShuffledMaxRows], use1[kShuffledMaxRows];
    for (size_t t = 0; t < row.row_count; ++t) {
        rows[t] = row.rows[t];
        w0[t] = _mm256_set1_epi32(static_cast<int>(row.row_weights[t]));
        use0[t] = row.row_weights[t] != 0;
        if (Two) {
            w1[t] = _mm256_set1_epi32(static_cast<int>(row.second_weights[t]));
            use1[t] = row.second_weights[t] != 0;
        }
    }
    // A copy of row carrying the second weights lets direct_one compute the second output row's
    // single pixels.
    ShuffledRow second = row;
    if (Two) second.row_weights = row.second_weights;
    auto single = [&](size_t x) {
        out[x - left] = direct_one(h, row, x);
        if (Two) out2[x - left] = direct_one(h, second, x);
    };
    const size_t count = row.row_count;
    const uint32_t* bases = s.bases;
    const size_t first = row.first, end = row.end;
    size_t x = left;
    // Single outputs up to the first whole group.
    for (; x < right && x % 4 != 0; ++x) single(x);
    // Four groups at a time, then two, while their 16-byte loads stay in the
    // readable columns.
    auto fits = [&](size_t g) { return bases[x / 4] >= first && bases[g] + 16 <= end; };
    // Group g covers outputs 4g .. 4g + 3. fits checks that the first group's load starts at or
    // after first and that the last group's 16-byte load ends by end.
    for (; x + 16 <= right && fits(x / 4 + 3); x += 16) {
        const size_t g = x / 4;
        const auto a = shuffled8<Pairs, Rows, Two>(s, rows, w0, w1, use0, use1, count, g);
        const auto b = shuffled8<Pairs, Rows, Two>(s, rows, w0, w1, use0, use1, count, g + 2);
        // a holds groups g and g + 1 and b holds g + 2 and g + 3, which are the halves store16
        // expects.
        store16(out + (x - left), a.first, b.first);
        if (Two) store16(out2 + (x - left), a.second, b.second);
    }
    for (; x + 8 <= right && fits(x / 4 + 1); x += 8) {
        const auto a = shuffled8<Pairs, Rows, Two>(s, rows, w0, w1, use0, use1, count, x / 4);
        store8_rounded(out + (x - left), a.first);
        if (Two) store8_rounded(out2 + (x - left), a.second);
    }
    // Outputs the vector loops couldn't take, including groups whose loads would leave the
    // readable columns, go through direct_one one at a time.
    for (; x < right; ++x) single(x);
}

// A non-null second_weights selects the two-row form. Pair and row counts that have a fixed
// specialisation are matched; any others use the form that reads both counts at run time.
void shuffled(const Shuffled& s, const Horizontal& h, const ShuffledRow& row, uint8_t* out, uint8_t* out2,
              size_t left, size_t right) {
    if (row.second_weights != nullptr) {
        if (s.pairs == 1 && row.row_count == 3) return shuffled_taps<1, 3, true>(s, h, row, out, out2, left, right);
        if (s.pairs == 2 && row.row_count == 3) return shuffled_taps<2, 3, true>(s, h, row, out, out2, left, right);
        return shuffled_taps<0, 0, true>(s, h, row, out, out2, left, right);
    }
    if (s.pairs == 1 && row.row_count == 2) return shuffled_taps<1, 2, false>(s, h, row, out, out2, left, right);
    if (s.pairs == 2 && row.row_count == 2) return shuffled_taps<2, 2, false>(s, h, row, out, out2, left, right);
    if (s.pairs == 2 && row.row_count == 3) return shuffled_taps<2, 3, false>(s, h, row, out, out2, left, right);
    return shuffled_taps<0, 0, false>(s, h, row, out, out2, left, right);
}

}  // namespace

// The entries follow the field order of Kernels, and block3 uses the scalar form. The static
// constexpr table stays valid for the whole program.
const Kernels& avx2_kernels() {
    static constexpr Kernels kernels{block2, block3_scalar, vertical, vertical2, horizontal, shuffled};
    return kernels;
}

}  // namespace media::scaler

#pragma GCC pop_options
