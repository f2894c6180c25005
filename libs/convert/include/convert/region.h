#pragma once
// Two operations on converted pictures for the video box: cutting a
// rectangle out and fitting it within a maximum size (the second track), and
// keeping a copy of the frame with the box painted black (the main track).
#include <cstdint>
#include <optional>
#include <span>

#include "media-core/i420.h"
#include "media-core/plane_scaler.h"
#include "media-core/rect.h"
#include "media-core/size.h"

namespace convert {

// What crop_region keeps between calls: the output planes follow the output
// size alone, the scalers the rectangle's size and the output size.
struct RegionScaler {
    struct Scalers {
        media::PlaneScaler luma;
        media::PlaneScaler chroma;  // serves U and V
    };
    std::optional<Scalers> scalers;
    uint32_t scaled_from_width = 0;
    uint32_t scaled_from_height = 0;
    uint32_t scaled_to_width = 0;
    uint32_t scaled_to_height = 0;
    std::optional<media::I420Planes> planes;
};

// The output size of a crop: the rectangle scaled down (never up) to fit the
// maximum, each side truncated, made even and at least 2.
media::Size crop_size(media::Rect rect, uint32_t max_width, uint32_t max_height);

// The rectangle of `frame`, fitted within the maximum; lent from `state`
// until the next call on it. The rectangle must lie inside the frame and be at
// least 2 x 2 (a broken invariant otherwise).
media::I420View crop_region(RegionScaler& state, const media::I420View& frame, media::Rect rect,
                            uint32_t max_width, uint32_t max_height);

// A kept copy of the frame with the video box painted black (Y 16, U and V
// 128). Empty at first; dropping it makes the next update start afresh.
class MaskedFrame {
public:
    // `dirty` and `video_box` are in the frame's coordinates; the box has even
    // edges inside the frame's even size. True when the kept picture changed:
    // made anew, the box painted, moved, resized or taken away, or a piece of a
    // dirty rectangle outside the box copied.
    bool update(const media::I420View& frame, std::span<const media::Rect> dirty,
                std::optional<media::Rect> video_box);

    // The kept picture; none before the first update.
    std::optional<media::I420View> view() const;

    std::optional<media::Rect> painted_box() const { return painted_box_; }

private:
    void copy_rect(const media::I420View& frame, media::Rect rect);
    void paint(media::Rect box);

    std::optional<media::I420Planes> planes_;
    std::optional<media::Rect> painted_box_;
};

}  // namespace convert
