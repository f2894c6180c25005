#pragma once
// When a refresh keyframe is due: soon after the picture settles, again every
// 3 s while it stays settled, and every 30 s in any case. A room that joins
// late or lost packets recovers only at the next keyframe.
#include <base/time.h>
#include <media-core/rect.h>

#include <optional>
#include <span>

namespace adapt {

class RefreshPolicy {
public:
    RefreshPolicy();

    // The changed rectangles of a captured frame (at the encoded size,
    // without those wholly inside the video box). Their summed area, capped
    // at the frame's, counts as a change when it is above 1 % of the frame.
    void note_frame_changes(base::Instant now, std::span<const media::Rect> changes,
                            uint32_t width, uint32_t height);
    // After every keyframe sent, encoded or repeated.
    void note_keyframe(base::Instant now);
    bool due(base::Instant now) const;

private:
    std::optional<base::Instant> last_change_;
    std::optional<base::Instant> last_keyframe_at_;
    double change_fraction_ = 0.01;
    base::Duration settle_;
    base::Duration repeat_;
    base::Duration period_;
    bool refreshed_ = true;
};

}  // namespace adapt
