#pragma once
// The two clocks a sound source reads: the monotonic one for pacing and
// re-opening, the wall clock for capture times. Tests pass their own.
#include <base/time.h>

#include <functional>

namespace audiocap {

struct Clocks {
    std::function<base::Instant()> monotonic = [] { return base::now(); };
    // GetSystemTimePreciseAsFileTime.
    std::function<base::FileTime()> wall = [] { return base::now_filetime(); };
};

}  // namespace audiocap
