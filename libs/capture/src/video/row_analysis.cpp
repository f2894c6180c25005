// Row analysis of the candidate box: per-row strip sums of the luma, a
// row-by-row comparison with the previous frame, and when many rows changed,
// how well a vertical shift of the previous frame explains them.
#include <algorithm>
#include <cstdlib>

#include "base/invariant.h"
#include "video/detector_state.h"

namespace capture {

namespace {

// Strips are 16 bytes wide. A box within 8 pixels per edge of the candidate is read at the
// candidate's position. Coarse shifts go up to 80 half-rows, which is 160 rows.
constexpr uint32_t kStripWidth = 16;
constexpr uint32_t kStableEdge = 8;
constexpr uint32_t kMaxCoarseShift = 80;

uint32_t edge_gap(uint32_t a, uint32_t b) { return a > b ? a - b : b - a; }

// Capture coordinates to luma coordinates when the two sizes differ.
media::Rect to_luma(const media::Rect& box, media::Size capture, const media::LumaView& luma) {
    // A zero capture size would divide by zero, so the box is used as it is.
    if (capture.width == 0 || capture.height == 0) return box;
    if (capture.width == luma.width && capture.height == luma.height) return box;
    auto map = [](uint32_t v, uint32_t to, uint32_t from) {
        // Scaled in 64 bits and rounded down, so 2880 mapped from 3840 to 1280 gives 960.
        return static_cast<uint32_t>(uint64_t{v} * to / from);
    };
    return {map(box.left, luma.width, capture.width), map(box.top, luma.height, capture.height),
            map(box.right, luma.width, capture.width), map(box.bottom, luma.height, capture.height)};
}

// The bytes of one run of a luma row, checked against the plane.
std::span<const uint8_t> luma_run(const media::LumaView& luma, uint32_t row, uint32_t left, uint32_t count) {
    const uint64_t start = uint64_t{row} * luma.stride + left;
    // Every run is checked against the plane's length before its span is formed.
    base::ensure(start + count <= luma.data.size(), "detector strip lies inside the luma plane");
    return luma.data.subspan(static_cast<size_t>(start), count);
}

// A strip is at most 63 bytes, so its sum stays under 63 x 255.
uint32_t sum_bytes(std::span<const uint8_t> bytes) {
    uint32_t sum = 0;
    if (bytes.size() == kStripWidth) {
        // The common strip: a fixed length the compiler turns into one vector sum.
        for (size_t i = 0; i < kStripWidth; ++i) sum += bytes[i];
        return sum;
    }
    for (uint8_t b : bytes) sum += b;
    return sum;
}

struct Geometry {
    uint32_t rows;
    uint32_t strip_width;
    uint32_t strip_count;
    std::array<uint32_t, 4> strip_left;
};

// Rows are capped at kSignatureRows. Boxes 64 or more wide get four 16-byte strips spread evenly,
// never past the right edge: a 1280-wide box puts them at offsets 0, 421, 842 and 1263. Narrower
// boxes use one strip covering the whole width.
Geometry geometry_of(const media::Rect& box) {
    const uint32_t w = box.right - box.left;
    Geometry g{};
    g.rows = std::min<uint32_t>(box.bottom - box.top, kSignatureRows);
    if (w >= 64) {
        g.strip_width = kStripWidth;
        g.strip_count = 4;
        for (uint32_t j = 0; j < 4; ++j) g.strip_left[j] = box.left + j * ((w - kStripWidth) / 3);
    } else {
        g.strip_width = w;
        g.strip_count = 1;
        g.strip_left[0] = box.left;
    }
    return g;
}

void compute_signatures(std::span<RowSignature> out, const media::LumaView& luma, const media::Rect& box,
                        const Geometry& g) {
    const uint32_t w = box.right - box.left;
    // The span keeps the moving strip inside the box, with offsets running from 0 to w -
    // strip_width.
    const uint32_t sample_span = w - g.strip_width + 1;
    for (uint32_t i = 0; i < g.rows; ++i) {
        const uint32_t row = box.top + i;
        RowSignature sig;
        for (uint32_t j = 0; j < g.strip_count; ++j) sig.strips[j] = sum_bytes(luma_run(luma, row, g.strip_left[j], g.strip_width));
        // The sampled strip steps 37 pixels per row and wraps over the span, so changes between
        // the fixed strips show up on some rows. With w = 1280 (span 1265), row 40 samples offset
        // 1480 mod 1265 = 215.
        const uint32_t sample_left = box.left + static_cast<uint32_t>((uint64_t{37} * i) % sample_span);
        sig.sampled = sum_bytes(luma_run(luma, row, sample_left, g.strip_width));
        out[i] = sig;
    }
}

// Each used strip and the sampled strip may differ by at most strip_width, an average of one level
// per pixel. The first larger difference ends the check.
bool rows_all_match(std::span<const RowSignature> cur, std::span<const RowSignature> prev, const Geometry& g) {
    for (uint32_t i = 0; i < g.rows; ++i) {
        for (uint32_t j = 0; j < g.strip_count; ++j) {
            if (edge_gap(cur[i].strips[j], prev[i].strips[j]) > g.strip_width) return false;
        }
        if (edge_gap(cur[i].sampled, prev[i].sampled) > g.strip_width) return false;
    }
    return true;
}

// A vertical 1-2-1 filter over rows 1 to rows - 2. The first and last rows of out are left
// unwritten, and callers read only the interior. All four strips are filtered even when only one
// is used, because the unused ones hold zero.
void smooth(std::span<RowSignature> out, std::span<const RowSignature> in, uint32_t rows) {
    for (uint32_t i = 1; i + 1 < rows; ++i) {
        for (uint32_t j = 0; j < 4; ++j) {
            out[i].strips[j] = in[i - 1].strips[j] + 2 * in[i].strips[j] + in[i + 1].strips[j];
        }
    }
}

int64_t abs_diff(int64_t a, int64_t b) { return a > b ? a - b : b - a; }

void find_changed_rows(DetectorState& s, const Geometry& g) {
    s.changed_rows.clear();
    // A smoothed sum weighs four rows, so a row changes when its smoothed difference exceeds 12 x
    // strip_width, about 3 levels per pixel. For a 16-wide strip that is 192.
    const int64_t limit = int64_t{48} * g.strip_width;
    for (uint32_t i = 1; i + 1 < g.rows; ++i) {
        for (uint32_t j = 0; j < g.strip_count; ++j) {
            if (4 * abs_diff(s.smoothed_cur[i].strips[j], s.smoothed_prev[i].strips[j]) > limit) {
                // Each row is recorded once, at its first changed strip, in rising order.
                s.changed_rows.push_back(i);
                break;
            }
        }
    }
}

uint32_t strip_total(const RowSignature& sig) { return sig.strips[0] + sig.strips[1] + sig.strips[2] + sig.strips[3]; }

// The best shift of the half-resolution profiles, in half-rows (never 0).
int32_t coarse_shift(DetectorState& s, uint32_t rows) {
    // Each profile entry sums all strips of two rows, which halves the rows to search. An odd last
    // row is dropped.
    const uint32_t half = rows / 2;
    for (uint32_t k = 0; k < half; ++k) {
        s.profile_prev[k] = strip_total(s.signatures_prev[2 * k]) + strip_total(s.signatures_prev[2 * k + 1]);
        s.profile_cur[k] = strip_total(s.signatures_cur[2 * k]) + strip_total(s.signatures_cur[2 * k + 1]);
    }
    // Shifts go up to a quarter of the rows, counted in half-rows, and at most 80.
    // analyse_candidate only gets here with 8 or more rows, so at least two shifts are tried.
    const uint32_t range = std::min(rows / 4, kMaxCoarseShift);
    int32_t best = 0;
    double best_d = 0.0;
    for (uint32_t shift = 1; shift <= range; ++shift) {
        // Dividing by the number of overlapping entries gives a mean, so large shifts aren't
        // favoured for having fewer terms.
        const double divisor = std::max<int64_t>(int64_t{half} - shift, 1);
        // Profile entries are at most 8 strips of 16 (or 63) bytes: their
        // differences fit 32 bits, their sums over 1080 entries too.
        const int32_t* cur = reinterpret_cast<const int32_t*>(s.profile_cur.data());
        const int32_t* prev = reinterpret_cast<const int32_t*>(s.profile_prev.data());
        uint32_t down = 0;
        uint32_t up = 0;
        // down pairs this frame's entry k with the previous frame's entry k + shift, meaning the
        // picture moved up. up pairs them the opposite way.
        for (uint32_t k = 0; k + shift < half; ++k) {
            down += static_cast<uint32_t>(std::abs(cur[k] - prev[k + shift]));
            up += static_cast<uint32_t>(std::abs(cur[k + shift] - prev[k]));
        }
        const double d_down = down / divisor;
        const double d_up = up / divisor;
        // The first shift is always taken. After that only a strictly smaller mean wins, and down
        // is tried before up, so ties keep the smaller shift and the down direction.
        if (best == 0 || d_down < best_d) {
            best = static_cast<int32_t>(shift);
            best_d = d_down;
        }
        if (d_up < best_d) {
            best = -static_cast<int32_t>(shift);
            best_d = d_up;
        }
    }
    return best;
}

// Whether a row of this frame is the previous frame's rows r + q/4 below:
// smoothed sums are at most 4 x 63 x 255, so every term fits 32 bits.
bool row_matches(const RowSignature& cur, const RowSignature& p0, const RowSignature& p1, int32_t q,
                 uint32_t strip_count, int32_t limit) {
    bool match = true;
    if (strip_count == 4) {
        // All four strips at once, without an early exit, so it vectorises.
        for (uint32_t j = 0; j < 4; ++j) {
            // expected interpolates the previous rows below and below + 1 by q quarters, scaled by
            // 4 like the current side. For example, q = 1 compares 3 p0 + p1 with 4 cur.
            const int32_t expected = (4 - q) * static_cast<int32_t>(p0.strips[j]) + q * static_cast<int32_t>(p1.strips[j]);
            match &= std::abs(4 * static_cast<int32_t>(cur.strips[j]) - expected) <= limit;
        }
        return match;
    }
    const int32_t expected = (4 - q) * static_cast<int32_t>(p0.strips[0]) + q * static_cast<int32_t>(p1.strips[0]);
    return std::abs(4 * static_cast<int32_t>(cur.strips[0]) - expected) <= limit;
}

// The highest fraction of changed rows that a shift near 2S rows explains.
float fine_score(const DetectorState& s, const Geometry& g, int32_t coarse) {
    const int32_t limit = 48 * static_cast<int32_t>(g.strip_width);
    const int64_t rows = g.rows;
    float best = 0.0f;
    // coarse is in half-rows, so 2 x coarse is the row shift. Offsets up to two rows either side
    // are tried in quarter-row steps, so coarse 3, a 6-row move, tries rows 4 to 8.
    for (int64_t r = 2 * int64_t{coarse} - 2; r <= 2 * int64_t{coarse} + 2; ++r) {
        for (int32_t q = 0; q < 4; ++q) {
            const int64_t quarter = 4 * r + q;
            // Shifts under three quarters of a row either way are skipped, so an unmoved picture
            // doesn't score as motion.
            if (quarter > -3 && quarter < 3) continue;
            // lo and hi keep c + r and c + r + 1 inside rows 1 to rows - 2, the smoothed entries
            // written this frame.
            const int64_t lo = std::max<int64_t>(1, 1 - r);
            const int64_t hi = std::min<int64_t>(rows - 2 - r, rows - 1);
            uint32_t tested = 0;
            uint32_t matches = 0;
            for (uint32_t c : s.changed_rows) {
                if (c < lo || c >= hi) continue;
                ++tested;
                const size_t below = static_cast<size_t>(c + r);
                matches += row_matches(s.smoothed_cur[c], s.smoothed_prev[below], s.smoothed_prev[below + 1], q,
                                       g.strip_count, limit);
            }
            // An offset with no changed row inside its range gives no score.
            if (tested == 0) continue;
            const float score = static_cast<float>(matches) / static_cast<float>(tested);
            best = std::max(best, score);
        }
    }
    return best;
}

}  // namespace

void analyse_candidate(DetectorState& s, FrameRecord& record, const media::LumaView& luma) {
    media::Rect box = to_luma(record.change_box, s.capture_size, luma);
    // Stable needs the same plane size as when the candidate was taken and every edge within 8
    // pixels. The candidate's position is then reused, so the signatures line up row for row with
    // signatures_prev.
    const bool stable = luma.width == s.candidate_luma_size.width && luma.height == s.candidate_luma_size.height &&
                        !s.candidate.empty() && edge_gap(box.left, s.candidate.left) <= kStableEdge &&
                        edge_gap(box.top, s.candidate.top) <= kStableEdge &&
                        edge_gap(box.right, s.candidate.right) <= kStableEdge &&
                        edge_gap(box.bottom, s.candidate.bottom) <= kStableEdge;
    if (stable) box = s.candidate;

    const uint32_t h = box.height();
    const uint32_t rows = std::min<uint32_t>(h, kSignatureRows);
    // The last row's run must end inside the plane's bytes. Otherwise the candidate is dropped,
    // and signatures_prev and the record stay as they were.
    const bool usable = box.bottom > box.top && box.right <= luma.width && box.right > box.left &&
                        (uint64_t{box.top} + rows - 1) * luma.stride + box.right <= luma.data.size();
    if (!usable) {
        s.candidate = {};
        return;
    }

    const Geometry g = geometry_of(box);
    compute_signatures(s.signatures_cur, luma, box, g);

    // Only a stable box of 8 or more rows is compared. Otherwise the record keeps the kind it had
    // before this call, and only the signatures and candidate are updated.
    if (stable && h >= 8) {
        if (rows_all_match(s.signatures_cur, s.signatures_prev, g)) {
            record.kind = FrameKind::Unchanged;
            record.score = 0.0f;
            record.change_box = {};
        } else {
            smooth(s.smoothed_prev, s.signatures_prev, rows);
            smooth(s.smoothed_cur, s.signatures_cur, rows);
            find_changed_rows(s, g);
            // Fewer than 10 % of rows changed makes the frame Sparse, for example 32 changed rows
            // of 400, which is under 40.
            if (static_cast<double>(s.changed_rows.size()) < 0.1 * static_cast<double>(rows)) {
                record.kind = FrameKind::Sparse;
                record.score = 0.0f;
            } else {
                const int32_t coarse = coarse_shift(s, rows);
                record.kind = FrameKind::Searched;
                record.score = fine_score(s, g, coarse);
            }
        }
    }

    // The swap leaves this frame's sums in signatures_prev for the next call, and the old buffer
    // becomes scratch.
    std::swap(s.signatures_prev, s.signatures_cur);
    s.candidate = box;
    s.candidate_luma_size = {luma.width, luma.height};
}

}  // namespace capture
