#include "adapt/refresh_policy.h"

#include <algorithm>
#include <chrono>

#include "elapsed.h"

namespace adapt {

using namespace std::chrono_literals;

RefreshPolicy::RefreshPolicy() : settle_(1500ms), repeat_(3s), period_(30s) {}

void RefreshPolicy::note_frame_changes(base::Instant now, std::span<const media::Rect> changes,
                                       uint32_t width, uint32_t height) {
    const uint64_t frame_area = uint64_t{width} * height;
    uint64_t area = 0;
    for (const auto& r : changes) {
        const uint64_t piece = r.area();  // inverted rectangles count as nothing
        if (piece >= frame_area - area) {
            area = frame_area;  // capped, and never past 64 bits
            break;
        }
        area += piece;
    }
    // The frame area as an exact product first: multiplying the fraction by
    // the width and then the height rounds twice and can put an exact 1 %
    // just above or below the threshold.
    if (static_cast<double>(area) > change_fraction_ * static_cast<double>(frame_area)) {
        last_change_ = now;
        refreshed_ = false;
    }
}

void RefreshPolicy::note_keyframe(base::Instant now) {
    last_keyframe_at_ = now;
    refreshed_ = true;
}

bool RefreshPolicy::due(base::Instant now) const {
    const bool calm = !last_change_ || elapsed_since(now, *last_change_) >= settle_;
    if (last_keyframe_at_ && elapsed_since(now, *last_keyframe_at_) >= period_) return true;
    if (calm && !refreshed_) return true;
    if (calm && last_keyframe_at_ && elapsed_since(now, *last_keyframe_at_) >= repeat_) return true;
    return false;
}

}  // namespace adapt
