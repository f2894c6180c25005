#include "steady_clock.h"

#include <algorithm>
#include <cmath>

namespace vp8 {

namespace {

bool within_a_tenth(double a, double b) { return std::abs(a - b) < 0.1 * std::max(a, b); }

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
    // Spells over a second (a still screen) count as one second.
    const double gap = std::clamp(gap_ms, 1.0, 1000.0);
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
