#pragma once
// After a keyframe leaves on a track, the room's keyframe requests for that
// track are held back for as long as the keyframe needs to get through the
// pacer (plus 10 ms, at least 500 ms): they are counted, not reported.
#include <base/time.h>

#include <cstddef>
#include <optional>
#include <vector>

namespace transport {

class KeyframeHold {
public:
    explicit KeyframeHold(size_t tracks = 0) : until_(tracks) {}

    // A keyframe of `bytes` written on `track` at `now`, paced at `rate_bps`.
    void keyframe_written(size_t track, size_t bytes, base::Instant now, double rate_bps);
    // A request for `track` at `now`: true when it is to be reported.
    bool should_report(size_t track, base::Instant now) const;

private:
    std::vector<std::optional<base::Instant>> until_;
};

}  // namespace transport
