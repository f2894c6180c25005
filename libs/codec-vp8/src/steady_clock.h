#pragma once
// The clock libvpx sees. libvpx shares the bitrate out by the gaps between
// the frames' ends (start + duration), and jumps to the newest gap whenever it
// differs by a tenth from the one before (a negative one counts as 30 fps).
// Handing it each frame's real start with the gap before the frame as
// duration is right only while frames come evenly: on a loaded machine the
// shares went to the wrong frames and the stream overspent by half and more.
// So libvpx sees a steady clock: a fixed duration, and starts spaced by an
// interval that follows the mean of the real gaps by at most 6 % a frame,
// which keeps it on its averaging path. A still screen or a pause is no part
// of the pace: libvpx doesn't see it, and the clock resumes at the pace it had.
#include <array>
#include <cstdint>
#include <optional>

namespace vp8 {

class SteadyClock {
public:
    // The start libvpx gets for a frame that came `gap_ms` after the one
    // before (ignored for the first frame); always after the last start. A
    // gap over a second, or over five intervals, counts as one interval.
    int64_t next(double gap_ms);

private:
    // A run of gaps that agree with each other but not with the interval.
    bool settled_elsewhere(double gap);

    bool first_ = true;
    std::optional<double> interval_ms_;
    double mean_gap_ms_ = 0.0;
    double vpx_ms_ = 0.0;
    double real_ms_ = 0.0;
    int64_t last_start_ = 0;
    std::array<double, 3> run_{};
    size_t run_length_ = 0;
};

}  // namespace vp8
