#include "steady_clock.h"

#include <algorithm>
#include <cmath>

namespace vp8 {

namespace {

bool within_a_tenth(double a, double b) { return std::abs(a - b) < 0.1 * std::max(a, b); }

// Gaps longer than this are a still screen or a pause, not the pace.
constexpr double kLongestPaceMs = 1000.0;
// Nor is a gap of more than this many intervals: the frames in between were
// never due (nothing changed, or the share was paused).
constexpr double kPauseIntervals = 5.0;

}  // namespace

bool SteadyClock::settled_elsewhere(double gap) {
    if (within_a_tenth(gap, *interval_ms_) ||
        (run_length_ > 0 && (!within_a_tenth(gap, run_[run_length_ - 1]) ||
                             (gap > *interval_ms_) != (run_[0] > *interval_ms_)))) {
        run_length_ = 0;
    }
    if (within_a_tenth(gap, *interval_ms_)) return false;
    run_[run_length_++] = gap;
    return run_length_ == run_.size();
}

int64_t SteadyClock::next(double gap_ms) {
    if (first_) {
        first_ = false;
        return last_start_;
    }
    if (interval_ms_ && (gap_ms > kLongestPaceMs || gap_ms > kPauseIntervals * *interval_ms_)) {
        // A still screen or a pause owes libvpx no time: counting it would
        // leave a deficit that the interval then chases for seconds. The
        // clock resumes at the pace it had, one interval on.
        run_length_ = 0;
        vpx_ms_ += *interval_ms_;
        real_ms_ += *interval_ms_;
        last_start_ = std::max<int64_t>(last_start_ + 1, static_cast<int64_t>(vpx_ms_));
        return last_start_;
    }
    // A first gap over a second (a still screen at the start) counts as one.
    const double gap = std::clamp(gap_ms, 1.0, kLongestPaceMs);
    real_ms_ += gap;
    if (!interval_ms_) {
        interval_ms_ = mean_gap_ms_ = gap;
    } else if (settled_elsewhere(gap)) {
        // The pace itself changed (or the first gap held a slow start, such
        // as the first keyframe): follow it at once, as libvpx would.
        double sum = 0.0;
        for (double g : run_) sum += g;
        interval_ms_ = mean_gap_ms_ = sum / static_cast<double>(run_.size());
        run_length_ = 0;
    } else {
        mean_gap_ms_ += (gap - mean_gap_ms_) / 8.0;
        // The mean gap, plus a share of whatever the steady clock has fallen
        // behind or run ahead, so that over time it keeps the real pace.
        const double prev = *interval_ms_;
        const double target = mean_gap_ms_ + (real_ms_ - vpx_ms_ - prev) / 16.0;
        interval_ms_ = std::max(std::clamp(target, prev * 0.94, prev * 1.06), 1.0);
    }
    vpx_ms_ += *interval_ms_;
    last_start_ = std::max<int64_t>(last_start_ + 1, static_cast<int64_t>(vpx_ms_));
    return last_start_;
}

}  // namespace vp8
