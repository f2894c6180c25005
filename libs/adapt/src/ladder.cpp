/*
 * Turns a CPU-budget level into a rung of LADDER_STEPS and applies that rung's frame-rate rule,
 * size caps and bitrate cut to a copy of the settings.
 */
#include "adapt/ladder.h"

#include <base/invariant.h>

#include <algorithm>

namespace adapt {

const LadderStep& ladder_step(uint64_t level) {
    if (level >= LADDER_STEPS.size()) base::broken_invariant("ladder level index out of range");
    return LADDER_STEPS[level];
}

uint32_t apply_fps_rule(const LadderStep& step, uint32_t fps) {
    switch (step.rule) {
        case FpsRule::Keep: return fps;
        case FpsRule::Cap: return std::min(fps, step.cap);
        // Example: 60 fps is capped to 30 and halved to 15. A 1 fps input halves to 0 and is
        // raised back to 1.
        case FpsRule::CapThenHalve: return std::max(std::min(fps, step.cap) / 2, 1u);
    }
    // Reached only if the rule holds a value outside the enum. The rate then passes through
    // unchanged.
    return fps;
}

VideoSettings apply_step(uint64_t level, const VideoSettings& settings) {
    const LadderStep& step = ladder_step(level);
    VideoSettings out = settings;
    out.fps = apply_fps_rule(step, settings.fps);
    out.max_width = std::min(settings.max_width, step.max_width);
    out.max_height = std::min(settings.max_height, step.max_height);
    // The bitrate is divided before it is multiplied. Example: 8000 kbps at 60 fps falling to 30
    // gives 8000 / 4 × 3 = 6000. A rate already at 30 or less keeps its bitrate.
    if (out.fps <= 30 && settings.fps > 30) out.bitrate_kbps = settings.bitrate_kbps / 4 * 3;
    return out;
}

}  // namespace adapt
