// The x86-64 baseline body: 8 samples per step where the steps vectorise.
#include <emmintrin.h>

#include "scaler_bodies.h"

namespace media::scaler {

namespace {

// Averages each 2x2 block: sixteen bytes from each row hold eight horizontal pairs, and masking
// the low byte of each 16-bit lane and shifting out the high byte splits every pair into two
// 16-bit values. The four are summed and rounded, so 1 + 2 + 3 + 4 = 10 gives (10 + 2) >> 2 = 3.
void block2(const uint8_t* r0, const uint8_t* r1, uint8_t* out, size_t count) {
    const __m128i low_bytes = _mm_set1_epi16(0x00FF);
    const __m128i two = _mm_set1_epi16(2);
    size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r0 + 2 * i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r1 + 2 * i));
        __m128i sum = _mm_add_epi16(_mm_and_si128(a, low_bytes), _mm_srli_epi16(a, 8));
        sum = _mm_add_epi16(sum, _mm_and_si128(b, low_bytes));
        sum = _mm_add_epi16(sum, _mm_srli_epi16(b, 8));
        sum = _mm_srli_epi16(_mm_add_epi16(sum, two), 2);
        // The largest sum, 4 * 255 + 2 = 1022, shifts to 255, so the saturating pack to bytes
        // never clips; only the low eight bytes are stored.
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(sum, sum));
    }
    // Finishes the last count % 8 samples, or all of them when count is below 8, with the
    // one-sample-at-a-time step.
    block2_scalar(r0 + 2 * i, r1 + 2 * i, out + i, count - i);
}

// Eight 32-bit products w * p for eight bytes p.
inline void products(__m128i bytes8, __m128i w16, __m128i& lo, __m128i& hi) {
    // Zero-extends the low eight bytes to 16-bit lanes. The low and high halves of each unsigned
    // 16 x 16 product are then interleaved into full 32-bit products: lo for bytes 0-3, hi for
    // bytes 4-7.
    const __m128i p = _mm_unpacklo_epi8(bytes8, _mm_setzero_si128());
    const __m128i plo = _mm_mullo_epi16(p, w16);
    const __m128i phi = _mm_mulhi_epu16(p, w16);
    lo = _mm_unpacklo_epi16(plo, phi);
    hi = _mm_unpackhi_epi16(plo, phi);
}

// Sets each sums[i] to w * src[i], or adds that to it when accumulate is set, eight samples per
// step. The weight is multiplied as an unsigned 16-bit lane.
void vertical(uint32_t* sums, const uint8_t* src, size_t count, uint32_t w, bool accumulate) {
    const __m128i w16 = _mm_set1_epi16(static_cast<short>(w));
    size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        __m128i lo, hi;
        products(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(src + i)), w16, lo, hi);
        __m128i* s = reinterpret_cast<__m128i*>(sums + i);
        // Without accumulate the stores overwrite the sums, so whatever the buffer held before has
        // no effect.
        if (accumulate) {
            lo = _mm_add_epi32(lo, _mm_loadu_si128(s));
            hi = _mm_add_epi32(hi, _mm_loadu_si128(s + 1));
        }
        _mm_storeu_si128(s, lo);
        _mm_storeu_si128(s + 1, hi);
    }
    vertical_scalar(sums + i, src + i, count - i, w, accumulate);
}

// Weighs two rows at once: w holds w0 in the low and w1 in the high half of each 32-bit lane.
// Interleaving a and b lines each a sample up with w0 and each b sample with w1, so one
// multiply-add yields w0 * a + w1 * b per lane. For example, a = 10, b = 20, w0 = 3, w1 = 5 gives
// 130.
void vertical2(uint32_t* sums, const uint8_t* a, const uint8_t* b, size_t count, uint32_t w0, uint32_t w1,
               bool accumulate) {
    // Weights are at most 4096, pixels at most 255: a signed 16-bit multiply-add
    // of the interleaved pair is exact.
    const __m128i w = _mm_set1_epi32(static_cast<int>((w1 << 16) | w0));
    const __m128i zero = _mm_setzero_si128();
    size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m128i pa = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(a + i));
        const __m128i pb = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(b + i));
        const __m128i pairs = _mm_unpacklo_epi8(pa, pb);  // a0 b0 a1 b1 ...
        // Widening the interleaved bytes gives the pairs for samples 0-3 from the low half and for
        // samples 4-7 from the high half.
        __m128i lo = _mm_madd_epi16(_mm_unpacklo_epi8(pairs, zero), w);
        __m128i hi = _mm_madd_epi16(_mm_unpackhi_epi8(pairs, zero), w);
        __m128i* s = reinterpret_cast<__m128i*>(sums + i);
        if (accumulate) {
            lo = _mm_add_epi32(lo, _mm_loadu_si128(s));
            hi = _mm_add_epi32(hi, _mm_loadu_si128(s + 1));
        }
        _mm_storeu_si128(s, lo);
        _mm_storeu_si128(s + 1, hi);
    }
    vertical2_scalar(sums + i, a + i, b + i, count - i, w0, w1, accumulate);
}

// Long windows: the window's taps 4 at a time, 32-bit products from two
// unsigned 32 x 32 multiplies (their low halves are the products).
void horizontal(const Horizontal& h, uint8_t* out, size_t left, size_t right) {
    // Windows of up to four taps use the fixed-length path. Longer ones compute each output x from
    // the sums starting at h.starts[x] and the weight row at x * h.stride.
    if (h.taps <= 4) {
        horizontal_fixed(h, out, left, right);
        return;
    }
    const __m128i zero = _mm_setzero_si128();
    for (size_t x = left; x < right; ++x) {
        const uint32_t* s = h.row_sums + h.starts[x];
        const uint16_t* q = h.weights + x * h.stride;
        __m128i even = zero, odd = zero;
        size_t k = 0;
        for (; k + 4 <= h.taps; k += 4) {
            const __m128i sv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + k));
            // Four 16-bit weights are zero-extended to 32-bit lanes to match the four sums.
            const __m128i wv = _mm_unpacklo_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(q + k)), zero);
            even = _mm_add_epi64(even, _mm_mul_epu32(sv, wv));
            // The unsigned 32 x 32 multiply uses only lanes 0 and 2. Shifting both vectors right
            // by 32 moves lanes 1 and 3 into place, so even gathers the taps at k and k+2, and odd
            // those at k+1 and k+3.
            odd = _mm_add_epi64(odd, _mm_mul_epu32(_mm_srli_epi64(sv, 32), _mm_srli_epi64(wv, 32)));
        }
        const __m128i both = _mm_add_epi64(even, odd);
        // Only the low 32 bits of each 64-bit total are added, so the sum wraps modulo 2^32
        // exactly like the uint32_t tail loop below.
        uint32_t sum = static_cast<uint32_t>(_mm_cvtsi128_si32(both)) +
                       static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_unpackhi_epi64(both, both)));
        for (; k < h.taps; ++k) sum += uint32_t{q[k]} * s[k];
        out[x - left] = round_q24(sum);
    }
}

}  // namespace

// Uses the same slot order as scalar_kernels. The 3x3 block step stays scalar here, and the last
// slot is null as in the scalar table.
const Kernels& sse2_kernels() {
    static constexpr Kernels kernels{block2, block3_scalar, vertical, vertical2, horizontal, nullptr};
    return kernels;
}

}  // namespace media::scaler
