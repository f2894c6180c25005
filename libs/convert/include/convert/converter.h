#pragma once
// BGRA frames to I420 on the CPU, incrementally: after a frame of a given size
// and scale has been converted whole, later frames convert only their dirty
// rectangles. When the output is smaller than the frame, the frame is kept
// converted at full size and only the output pixels whose footprint meets a
// changed rectangle are scaled again.
#include <cstdint>
#include <expected>
#include <optional>
#include <vector>

#include "convert/color_routine.h"
#include "convert/convert_error.h"
#include "media-core/bgra_frame.h"
#include "media-core/i420.h"
#include "media-core/plane_scaler.h"
#include "media-core/rect.h"
#include "media-core/size.h"

namespace convert {

// Present while the output size differs from the frame size.
struct ScaleStage {
    media::PlaneScaler luma;    // frame size to output size
    media::PlaneScaler chroma;  // half sizes; serves U and V
    media::I420Planes full;     // the whole current frame at frame size

    static ScaleStage create(media::Size source, media::Size output, media::I420Planes full);

    // Rescales into `out` the output pixels whose footprint meets `rect`
    // (source coordinates, even-aligned).
    void apply(media::I420Planes& out, media::Rect rect);
};

class Converter {
public:
    // Nothing converted yet; the maximum output size is 1920 x 1080.
    explicit Converter(const ColorRoutine& routine = libyuv_routine());

    // Converts what the frame changed; the view borrows the converter until
    // its next call.
    std::expected<media::I420View, ConvertError> convert(const media::BgraFrame& frame);

    // Each side raised to at least 2. True when the output size changed; the
    // picture is then already rebuilt at the new size from the kept frame.
    bool set_max_size(uint32_t max_width, uint32_t max_height);

    // The current picture; none before the first frame.
    std::optional<media::I420View> view() const;

    media::Size max_size() const { return max_size_; }
    media::Size source_size() const { return source_size_; }
    media::Size output_size() const { return {planes_.width, planes_.height}; }
    bool scaling() const { return scale_stage_.has_value(); }

private:
    std::expected<void, ConvertError> convert_rect(const media::BgraFrame& frame, media::Rect rect,
                                                   media::I420Planes& target);
    std::expected<void, ConvertError> convert_rows(std::span<const uint8_t> src, uint32_t src_stride,
                                                   media::I420Planes& target, uint32_t x, uint32_t y,
                                                   uint32_t width, uint32_t rows);
    void rebuild(media::Size source, std::optional<float> scale);

    const ColorRoutine* routine_;
    media::I420Planes planes_;
    std::optional<ScaleStage> scale_stage_;
    std::vector<uint8_t> scratch_;  // two BGRA rows of the full width
    media::Size source_size_;
    std::optional<float> source_scale_;
    media::Size max_size_{1920, 1080};
};

}  // namespace convert
