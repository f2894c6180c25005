/*
 * Converts captured BGRA frames into I420 planes that persist between calls, so a frame with dirty
 * rectangles redoes only those areas. convert checks the frame, drops an odd last column and row,
 * and rebuilds the planes whenever the even size or the scale changes, converting the whole
 * picture then. When the output fitted within the maximum differs from the source, pixels go first
 * into full-size planes held by ScaleStage and each band is scaled into the output. set_max_size
 * rescales from the kept full-size picture.
 */
#include "convert/converter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>

#include "base/invariant.h"
#include "media-core/output_size.h"

namespace convert {

using media::I420Planes;
using media::Rect;
using media::Size;

namespace {

// Rows converted and scaled together (even): the full-size band stays in the
// second-level cache until it is scaled.
constexpr uint32_t kBandRows = 48;

// Band rows for a scaled picture: a multiple of the rows after which the
// luma and chroma windows repeat, so no output row straddles two bands and is
// computed twice (1800 -> 1200 repeats every 3 luma and 3 chroma rows: 48).
uint32_t band_rows(uint32_t src_height, uint32_t dst_height) {
    // Luma rows after which the window pattern repeats: 1800 -> 1200 has gcd 600, so 3.
    const uint64_t luma = src_height / std::gcd(src_height, dst_height);
    const uint32_t chroma_src = src_height / 2, chroma_dst = dst_height / 2;
    // The chroma period counted in full-size rows, twice its own: 900 -> 600 repeats every 3
    // chroma rows, so 6. Under 2 output rows it counts as 1.
    const uint64_t chroma = chroma_dst == 0 ? 1 : 2 * uint64_t{chroma_src / std::gcd(chroma_src, chroma_dst)};
    if (luma > 2 * kBandRows || chroma > 2 * kBandRows) return kBandRows;
    const uint64_t unit = std::lcm(std::lcm(uint64_t{2}, luma), chroma);
    if (unit > 2 * kBandRows) return kBandRows;
    // Rounds 48 up to a whole number of units: a unit of 6 keeps 48, a unit of 10 gives 50.
    return uint32_t((kBandRows + unit - 1) / unit * unit);
}

std::span<uint8_t> checked_slice(std::vector<uint8_t>& plane, uint64_t from, uint64_t length) {
    base::ensure(from <= plane.size() && length <= plane.size() - from, "conversion slice outside its plane");
    return std::span<uint8_t>(plane).subspan(size_t(from), size_t(length));
}

uint32_t saturate_u32(double v) {
    // NaN, zero and negatives all fail v > 0 and give 0.
    if (!(v > 0.0)) return 0;
    if (v >= 4294967295.0) return 0xFFFFFFFFu;
    return static_cast<uint32_t>(v);
}

// The output pixels (one axis) whose box footprint meets source [lo, hi).
std::pair<uint32_t, uint32_t> footprint(uint32_t lo, uint32_t hi, uint32_t src, uint32_t dst) {
    const double ratio = double(src) / double(dst);
    // Example: 288 -> 192 gives ratio 1.5, and source columns [48, 96) map to output [32, 64).
    // Begin is clamped to end, so the range never reverses.
    const uint32_t end = std::min(saturate_u32(std::ceil(double(hi) / ratio)), dst);
    const uint32_t begin = std::min(saturate_u32(std::floor(double(lo) / ratio)), end);
    return {begin, end};
}

bool same_scale(std::optional<float> a, std::optional<float> b) {
    if (!a && !b) return true;
    return a && b && *a == *b;  // NaN never matches
}

}  // namespace

ScaleStage ScaleStage::create(Size source, Size output, I420Planes full) {
    return ScaleStage{
        media::PlaneScaler(source.width, source.height, output.width, output.height),
        media::PlaneScaler(source.width / 2, source.height / 2, output.width / 2, output.height / 2),
        std::move(full),
    };
}

// Chroma uses halved coordinates; these are exact because every rectangle passed here has even
// edges.
void ScaleStage::apply(I420Planes& out, Rect rect) {
    const auto [x0, x1] = footprint(rect.left, rect.right, luma.src_width(), luma.dst_width());
    const auto [y0, y1] = footprint(rect.top, rect.bottom, luma.src_height(), luma.dst_height());
    luma.scale(full.y, luma.src_width(), out.y, luma.dst_width(), Rect{x0, y0, x1, y1});

    const auto [cx0, cx1] = footprint(rect.left / 2, rect.right / 2, chroma.src_width(), chroma.dst_width());
    const auto [cy0, cy1] = footprint(rect.top / 2, rect.bottom / 2, chroma.src_height(), chroma.dst_height());
    const Rect c{cx0, cy0, cx1, cy1};
    chroma.scale(full.u, chroma.src_width(), out.u, chroma.dst_width(), c);
    chroma.scale(full.v, chroma.src_width(), out.v, chroma.dst_width(), c);
}

Converter::Converter(const ColorRoutine& routine) : routine_(&routine) {}

std::optional<media::I420View> Converter::view() const {
    if (planes_.width == 0) return std::nullopt;
    return planes_.view();
}

void Converter::rebuild(Size source, std::optional<float> scale) {
    const Size output = media::fit_size(source.width, source.height, scale, max_size_.width, max_size_.height);
    source_size_ = source;
    source_scale_ = scale;
    planes_ = I420Planes::create(output.width, output.height);
    // Eight bytes per source column: room for two BGRA rows, used by the short last rows in
    // convert_rect.
    scratch_.assign(size_t{source.width} * 8, 0);
    scale_stage_.reset();
    if (output != source)
        scale_stage_ = ScaleStage::create(source, output, I420Planes::create(source.width, source.height));
}

std::expected<media::I420View, ConvertError> Converter::convert(const media::BgraFrame& frame) {
    if (frame.width == 0 || frame.height == 0) return std::unexpected(capture::CaptureError::invalid_frame("zero dimension"));
    if (uint64_t{frame.stride} < uint64_t{frame.width} * 4)
        return std::unexpected(capture::CaptureError::invalid_frame("stride smaller than width * 4"));
    // The last row needs only width * 4 bytes, not a full stride: 4 x 4 with stride 20 needs 60 +
    // 16 = 76 bytes.
    if (frame.data.size() < uint64_t{frame.stride} * (frame.height - 1) + uint64_t{frame.width} * 4)
        return std::unexpected(capture::CaptureError::invalid_frame("pixel buffer shorter than stride * height"));
    // Clearing the low bit makes 1921 x 1081 convert as 1920 x 1080; a frame 1 pixel wide becomes
    // 0 and is refused.
    const Size even{frame.width & ~1u, frame.height & ~1u};
    if (even.width == 0 || even.height == 0)
        return std::unexpected(ConvertError::TooSmall{frame.width, frame.height});

    std::span<const Rect> rects = frame.dirty;
    const Rect whole{0, 0, even.width, even.height};
    if (even == source_size_ && same_scale(frame.scale, source_scale_)) {
        if (rects.empty()) return planes_.view();
    } else {
        // A new shape makes every kept pixel stale, so the dirty list is ignored.
        rebuild(even, frame.scale);
        rects = std::span<const Rect>(&whole, 1);
    }

    for (const Rect& dirty : rects) {
        // Rounded out to even edges so chroma pairs stay whole, then clamped: {3, 5, 7, 9} becomes
        // {2, 4, 8, 10}. A rectangle wholly past the edge comes out empty.
        const Rect r = media::clamp_to(media::round_out_to_even(dirty), even.width, even.height);
        if (r.left >= r.right || r.top >= r.bottom) continue;
        if (scale_stage_) {
            // In bands of rows, so the full-size rows are scaled while they are
            // still in cache. Bands start at multiples of their size, so their
            // edges fall where windows repeat; an output row whose footprint
            // still spans two bands is computed again with the second, ending
            // with the same bytes.
            const uint32_t rows = band_rows(scale_stage_->luma.src_height(), scale_stage_->luma.dst_height());
            for (uint32_t top = r.top, next = 0; top < r.bottom; top = next) {
                // Ends at the next multiple of rows or at the bottom: with 48 rows and a top of
                // 51, bands run 51-96, 96-144, and so on.
                next = uint32_t(std::min<uint64_t>((uint64_t{top} / rows + 1) * rows, r.bottom));
                const Rect band{r.left, top, r.right, next};
                // A failure returns at once; rectangles and bands already done stay in the planes.
                if (auto ok = convert_rect(frame, band, scale_stage_->full); !ok) return std::unexpected(ok.error());
                scale_stage_->apply(planes_, band);
            }
        } else {
            if (auto ok = convert_rect(frame, r, planes_); !ok) return std::unexpected(ok.error());
        }
    }
    return planes_.view();
}

std::expected<void, ConvertError> Converter::convert_rect(const media::BgraFrame& frame, Rect rect,
                                                          I420Planes& target) {
    const uint64_t stride = frame.stride;
    const uint64_t start = uint64_t{rect.top} * stride + uint64_t{rect.left} * 4;
    const uint32_t rows = rect.bottom - rect.top;
    const uint32_t columns = rect.right - rect.left;
    // A buffer that ends right after the last pixel has no full stride for its
    // last row: the last two rows then go through the scratch rows.
    const bool short_tail = frame.data.size() < start + stride * rows;
    const uint32_t direct = short_tail ? rows - 2 : rows;
    if (direct > 0) {
        base::ensure(start + stride * direct <= frame.data.size(), "rectangle rows outside the frame");
        const auto src = frame.data.subspan(size_t(start), size_t(stride * direct));
        if (auto ok = convert_rows(src, frame.stride, target, rect.left, rect.top, columns, direct); !ok) return ok;
    }
    if (!short_tail) return {};

    const size_t row_bytes = size_t{columns} * 4;
    for (uint32_t i = 0; i < 2; ++i) {
        // Copied at a tight stride of columns * 4, so the scratch rows hold exactly what the
        // routine asks for.
        const uint64_t from = uint64_t{rect.top + rows - 2 + i} * stride + uint64_t{rect.left} * 4;
        base::ensure(from + row_bytes <= frame.data.size(), "scratch row outside the frame");
        std::memcpy(scratch_.data() + i * row_bytes, frame.data.data() + from, row_bytes);
    }
    const auto src = std::span<const uint8_t>(scratch_).first(2 * row_bytes);
    return convert_rows(src, columns * 4, target, rect.left, rect.top + rows - 2, columns, 2);
}

std::expected<void, ConvertError> Converter::convert_rows(std::span<const uint8_t> src, uint32_t src_stride,
                                                          I420Planes& target, uint32_t x, uint32_t y,
                                                          uint32_t width, uint32_t rows) {
    // The planes are packed, so the plane width is the stride. Because x and y are even, x / 2 and
    // y / 2 land on the matching chroma sample.
    const uint64_t p = target.width;
    const uint64_t half = p / 2;
    const I420Target dst{
        .y = checked_slice(target.y, uint64_t{y} * p + x, p * rows),
        .u = checked_slice(target.u, uint64_t{y / 2} * half + x / 2, half * (rows / 2)),
        .v = checked_slice(target.v, uint64_t{y / 2} * half + x / 2, half * (rows / 2)),
        .y_stride = uint32_t(p),
        .u_stride = uint32_t(half),
        .v_stride = uint32_t(half),
        .width = width,
        .height = rows,
    };
    if (auto ok = routine_->bgra_to_i420(src, src_stride, dst); !ok)
        return std::unexpected(ConvertError::Yuv{std::move(ok.error())});
    return {};
}

bool Converter::set_max_size(uint32_t max_width, uint32_t max_height) {
    const Size wanted{std::max(max_width, 2u), std::max(max_height, 2u)};
    if (wanted == max_size_) return false;
    max_size_ = wanted;
    // Before the first frame only the maximum is recorded, so the result is false.
    if (source_size_ == Size{}) return false;
    const Size output = media::fit_size(source_size_.width, source_size_.height, source_scale_, max_size_.width,
                                        max_size_.height);
    // A new maximum that fits the source to the same output changes nothing.
    if (output == Size{planes_.width, planes_.height}) return false;

    // The full-size picture is the staging planes when scaling and the output planes otherwise; it
    // is moved out before the stage is reset.
    I420Planes full = scale_stage_ ? std::move(scale_stage_->full) : std::move(planes_);
    scale_stage_.reset();
    if (output != source_size_) {
        planes_ = I420Planes::create(output.width, output.height);
        scale_stage_ = ScaleStage::create(source_size_, output, std::move(full));
        // The whole picture is rescaled from what is kept, so no new frame is needed.
        scale_stage_->apply(planes_, Rect{0, 0, source_size_.width, source_size_.height});
    } else {
        planes_ = std::move(full);
    }
    return true;
}

}  // namespace convert
