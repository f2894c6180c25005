/*
 * Stores, for each track, when its hold ends; a keyframe sets that moment, and a request is
 * reported once it is reached.
 */
#include "transport/keyframe_hold.h"

#include <algorithm>
#include <chrono>

namespace transport {

using namespace std::chrono_literals;

void KeyframeHold::keyframe_written(size_t track, size_t bytes, base::Instant now, double rate_bps) {
    if (track >= until_.size()) return;
    base::Duration hold = 500ms;
    if (rate_bps > 0) {
        // For example, 20,000 bytes at 25 Mbit/s drain in 6.4 ms; adding 10 ms gives 16.4 ms, so
        // the 500 ms floor wins.
        auto drain = std::chrono::duration_cast<base::Duration>(
            std::chrono::duration<double>(static_cast<double>(bytes) * 8.0 / rate_bps) + 10ms);
        hold = std::max<base::Duration>(drain, 500ms);
    }
    until_[track] = now + hold;
}

bool KeyframeHold::should_report(size_t track, base::Instant now) const {
    if (track >= until_.size() || !until_[track]) return true;
    return now >= *until_[track];
}

}  // namespace transport
