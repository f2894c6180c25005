/*
 * Crops and scales a rectangle of an I420 picture, and keeps a masked copy of a picture up to
 * date. crop_region checks the view and the rectangle, picks an output size with crop_size, and
 * then either copies the rectangle's rows or runs a cached pair of plane scalers. It writes into
 * planes held by the caller's RegionScaler, so the returned view stays valid until that state is
 * next changed. MaskedFrame::update keeps its own even-sized planes equal to the latest frame,
 * except inside the video box, which stays painted black: it restores or repaints the box when the
 * box moves, then copies each widened dirty rectangle minus the box. Every plane access goes
 * through plane_area, which raises base::BrokenInvariant via base::ensure when an area falls
 * outside its plane.
 */
#include "convert/region.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/invariant.h"

namespace convert {

using media::I420Planes;
using media::Rect;

namespace {

// Scales one side by factor, rounds it down to even and keeps at least 2. The tiny addend lets a
// product that should be whole, such as 1100 * (640 / 1100), reach that whole number despite
// rounding. NaN and negative values become 0, and values past the uint32 range are capped before
// the cast. Example: 720 * (640 / 1260) = 365.7, which truncates to 365 and becomes 364 once made
// even.
uint32_t fitted_side(uint32_t side, double factor) {
    double v = double(side) * factor + 0.000001;
    if (std::isnan(v) || v < 0.0) v = 0.0;
    if (v > 4294967295.0) v = 4294967295.0;
    const uint32_t out = static_cast<uint32_t>(v) & ~1u;
    // After the low bit is cleared, out is even, so a value under 3 means 0 or 2, and both are
    // returned as 2.
    return out < 3 ? 2 : out;
}

// `rows` rows of `bytes` bytes starting at (x, y) of a plane: the span from
// the first byte to the last, checked against the plane.
std::span<const uint8_t> plane_area(std::span<const uint8_t> plane, uint64_t stride, uint32_t x, uint32_t y,
                                    uint32_t bytes, uint32_t rows) {
    // Empty areas map to an empty span without a bounds check.
    if (rows == 0 || bytes == 0) return {};
    const uint64_t from = uint64_t{y} * stride + x;
    // The end is the last row's start plus bytes, not a full stride, so a last row without padding
    // still fits; the rows in between carry their padding inside the span.
    const uint64_t to = uint64_t{y + rows - 1} * stride + x + bytes;
    base::ensure(to <= plane.size(), "picture area outside its plane");
    return plane.subspan(size_t(from), size_t(to - from));
}

// Mutable twin: it checks through the const overload, then turns the offset it found back into a
// pointer into the vector.
std::span<uint8_t> plane_area(std::vector<uint8_t>& plane, uint64_t stride, uint32_t x, uint32_t y,
                              uint32_t bytes, uint32_t rows) {
    const auto area = plane_area(std::span<const uint8_t>(plane), stride, x, y, bytes, rows);
    return {plane.data() + (area.data() - plane.data()), area.size()};
}

// Row i is read at i * src_stride and written at i * dst_stride, so src and dst must both start at
// their first row, as the spans from plane_area do.
void copy_rows(std::span<const uint8_t> src, uint64_t src_stride, std::span<uint8_t> dst, uint64_t dst_stride,
               uint32_t bytes, uint32_t rows) {
    if (bytes == 0) return;
    for (uint32_t i = 0; i < rows; ++i)
        std::memcpy(dst.data() + i * dst_stride, src.data() + i * src_stride, bytes);
}

void fill_rows(std::span<uint8_t> dst, uint64_t stride, uint32_t bytes, uint32_t rows, uint8_t value) {
    if (bytes == 0) return;
    for (uint32_t i = 0; i < rows; ++i) std::memset(dst.data() + i * stride, value, bytes);
}

// Checks the view's planes hold its own picture.
void ensure_view(const media::I420View& frame) {
    // Stricter than plane_area: each plane must hold full strides for all its rows, so the crop
    // and copy offsets below never run past the view.
    base::ensure(frame.y_stride >= frame.width && frame.uv_stride >= frame.width / 2, "picture strides too small");
    base::ensure(frame.y.size() >= uint64_t{frame.y_stride} * frame.height, "luma plane shorter than its picture");
    const uint64_t chroma = uint64_t{frame.uv_stride} * (frame.height / 2);
    base::ensure(frame.u.size() >= chroma && frame.v.size() >= chroma, "chroma plane shorter than its picture");
}

}  // namespace

// The shrink ratio is the smaller of the two limit ratios, capped at 1 so a region is never
// enlarged; max(..., 1) keeps a zero side from dividing by zero. Example: 1920 x 1080 into 1280 x
// 720 gives 2/3 for both sides, hence 1280 x 720, while limits of 0 give 2 x 2.
media::Size crop_size(Rect rect, uint32_t max_width, uint32_t max_height) {
    const uint32_t w = rect.width(), h = rect.height();
    const double r = std::min(double(max_width) / double(std::max(w, 1u)), double(max_height) / double(std::max(h, 1u)));
    const double u = std::min(r, 1.0);
    return {fitted_side(w, u), fitted_side(h, u)};
}

media::I420View crop_region(RegionScaler& state, const media::I420View& frame, Rect rect, uint32_t max_width,
                            uint32_t max_height) {
    ensure_view(frame);
    base::ensure(!rect.empty() && rect.right <= frame.width && rect.bottom <= frame.height,
                 "crop rectangle outside the frame");
    base::ensure(rect.width() >= 2 && rect.height() >= 2, "crop rectangle smaller than 2 x 2");
    const uint32_t w = rect.width(), h = rect.height();
    const media::Size out = crop_size(rect, max_width, max_height);

    // Output planes are reused while the output size stays the same, so the data behind the
    // previously returned view is overwritten in place.
    if (!state.planes || state.planes->width != out.width || state.planes->height != out.height)
        state.planes = I420Planes::create(out.width, out.height);
    I420Planes& planes = *state.planes;
    // The chroma origin is half the luma origin, rounded down for odd corners; a rectangle at (3,
    // 5) reads chroma from (1, 2).
    const uint32_t cx = rect.left / 2, cy = rect.top / 2;

    // Equal sizes mean no scaling, so the rows are copied; out is even, so w and h are even here.
    // This branch leaves any cached scalers as they are.
    if (out.width == w && out.height == h) {
        copy_rows(plane_area(frame.y, frame.y_stride, rect.left, rect.top, w, h), frame.y_stride,
                  plane_area(planes.y, out.width, 0, 0, w, h), out.width, w, h);
        for (auto [src, dst] : {std::pair{frame.u, &planes.u}, std::pair{frame.v, &planes.v}})
            copy_rows(plane_area(src, frame.uv_stride, cx, cy, w / 2, h / 2), frame.uv_stride,
                      plane_area(*dst, out.width / 2, 0, 0, w / 2, h / 2), out.width / 2, w / 2, h / 2);
        return planes.view();
    }

    // Scalers are rebuilt only when the source or output size changes, and the old pair is
    // destroyed before the new pair is built.
    if (!state.scalers || state.scaled_from_width != w || state.scaled_from_height != h ||
        state.scaled_to_width != out.width || state.scaled_to_height != out.height) {
        state.scalers.reset();
        state.scalers = RegionScaler::Scalers{
            media::PlaneScaler(w, h, out.width, out.height),
            media::PlaneScaler(w / 2, h / 2, out.width / 2, out.height / 2),
        };
        state.scaled_from_width = w;
        state.scaled_from_height = h;
        state.scaled_to_width = out.width;
        state.scaled_to_height = out.height;
    }
    auto& s = *state.scalers;
    // Luma is scaled from w x h into out, and both chroma planes share one scaler built for half
    // sizes, where w / 2 drops an odd column: a source 641 wide reads 320 chroma columns.
    s.luma.scale(plane_area(frame.y, frame.y_stride, rect.left, rect.top, w, h), frame.y_stride, planes.y,
                 out.width, Rect{0, 0, out.width, out.height});
    const Rect chroma_out{0, 0, out.width / 2, out.height / 2};
    for (auto [src, dst] : {std::pair{frame.u, &planes.u}, std::pair{frame.v, &planes.v}})
        s.chroma.scale(plane_area(src, frame.uv_stride, cx, cy, w / 2, h / 2), frame.uv_stride, *dst, out.width / 2,
                       chroma_out);
    return planes.view();
}

// Copies rect from the frame into the kept planes at the same position, and plane_area
// bounds-checks the frame side against its own planes. Chroma covers columns left/2 for w/2 and
// rows top/2 to bottom/2, which matches the luma exactly when the edges are even, as update
// ensures.
void MaskedFrame::copy_rect(const media::I420View& frame, Rect rect) {
    I420Planes& p = *planes_;
    base::ensure(rect.right <= p.width && rect.bottom <= p.height, "copied rectangle outside the kept picture");
    const uint32_t w = rect.width(), h = rect.height();
    copy_rows(plane_area(frame.y, frame.y_stride, rect.left, rect.top, w, h), frame.y_stride,
              plane_area(p.y, p.width, rect.left, rect.top, w, h), p.width, w, h);
    const uint32_t cx = rect.left / 2, cy = rect.top / 2, cw = w / 2;
    // Gives zero rows when bottom/2 is at or below top/2, instead of an unsigned wrap.
    const uint32_t rows = rect.bottom / 2 > cy ? rect.bottom / 2 - cy : 0;
    for (auto [src, dst] : {std::pair{frame.u, &p.u}, std::pair{frame.v, &p.v}})
        copy_rows(plane_area(src, frame.uv_stride, cx, cy, cw, rows), frame.uv_stride,
                  plane_area(*dst, p.width / 2, cx, cy, cw, rows), p.width / 2, cw, rows);
}

// Paints box with luma 16 and chroma 128, which is black in limited-range YUV, and records the box
// so later updates know what to restore.
void MaskedFrame::paint(Rect box) {
    I420Planes& p = *planes_;
    base::ensure(box.right <= p.width && box.bottom <= p.height, "video box outside the frame");
    const uint32_t w = box.width(), h = box.height();
    fill_rows(plane_area(p.y, p.width, box.left, box.top, w, h), p.width, w, h, 16);
    const uint32_t cy = box.top / 2, rows = box.bottom / 2 > cy ? box.bottom / 2 - cy : 0;
    for (auto* plane : {&p.u, &p.v})
        fill_rows(plane_area(*plane, p.width / 2, box.left / 2, cy, w / 2, rows), p.width / 2, w / 2, rows, 128);
    painted_box_ = box;
}

bool MaskedFrame::update(const media::I420View& frame, std::span<const Rect> dirty, std::optional<Rect> video_box) {
    ensure_view(frame);
    // The kept planes drop an odd last column or row, so a frame 65 wide keeps 64.
    const uint32_t W = frame.width & ~1u, H = frame.height & ~1u;
    bool changed = false;
    std::optional<Rect> box;

    // A new size starts over with a whole copy and then the box, if any, because any earlier paint
    // was in the old planes.
    if (!planes_ || planes_->width != W || planes_->height != H) {
        planes_ = I420Planes::create(W, H);
        painted_box_.reset();
        copy_rect(frame, Rect{0, 0, W, H});
        changed = true;
        if (video_box) paint(*video_box);
        box = video_box;
    } else if (!video_box) {
        if (painted_box_) {
            copy_rect(frame, *painted_box_);
            painted_box_.reset();
            changed = true;
        }
    } else {
        if (!painted_box_) {
            paint(*video_box);
            changed = true;
        } else if (*painted_box_ != *video_box) {
            copy_rect(frame, *painted_box_);
            paint(*video_box);
            changed = true;
        }
        box = video_box;
    }

    // Each dirty rectangle is clamped to W x H and widened to even edges, so luma and chroma rows
    // cover whole 2 x 2 blocks; {3, 5, 7, 9} becomes {2, 4, 8, 10}. Rectangles that end up empty
    // or beyond the picture are skipped.
    for (const Rect& d : dirty) {
        const uint32_t l = std::min(d.left, W) & ~1u;
        const uint32_t t = std::min(d.top, H) & ~1u;
        uint32_t r = media::round_out_to_even(Rect{0, 0, std::min(d.right, W), 0}).right;
        uint32_t b = media::round_out_to_even(Rect{0, 0, 0, std::min(d.bottom, H)}).bottom;
        if (r <= l || b <= t || l >= W || t >= H) continue;
        r = std::min(r, W);
        b = std::min(b, H);
        if (!box) {
            copy_rect(frame, Rect{l, t, r, b});
            changed = true;
            continue;
        }
        // A rectangle that overlaps the box is cut into strips above and below the box at full
        // width, plus strips to its left and right within the box's rows, so the painted box is
        // never overwritten. Example: box {10, 8, 30, 20} and dirty {0, 0, 40, 30} give {0, 0, 40,
        // 8}, {0, 20, 40, 30}, {0, 8, 10, 20} and {30, 8, 40, 20}, while a dirty rectangle inside
        // the box gives none.
        const Rect bx = *box;
        if (!(l < bx.right && bx.left < r && t < bx.bottom && bx.top < b)) {
            copy_rect(frame, Rect{l, t, r, b});
            changed = true;
            continue;
        }
        const Rect pieces[] = {
            {l, t, r, std::max(t, bx.top)},
            {l, std::min(b, bx.bottom), r, b},
            {l, std::max(t, bx.top), std::min(std::max(l, bx.left), r), std::min(b, bx.bottom)},
            {std::max(std::min(r, bx.right), l), std::max(t, bx.top), r, std::min(b, bx.bottom)},
        };
        for (const Rect& piece : pieces) {
            if (piece.right <= piece.left || piece.bottom <= piece.top) continue;
            copy_rect(frame, piece);
            changed = true;
        }
    }
    // True whenever any byte of the kept planes was written, so an update whose dirty areas lie
    // only inside the box reports false.
    return changed;
}

// Empty until the first update has made planes.
std::optional<media::I420View> MaskedFrame::view() const { return media::view_of(planes_); }

}  // namespace convert
