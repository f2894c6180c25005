#pragma once
// The ladder: five rungs, indexed by the CPU budget's level, that cap the
// size and frame rate of video settings.
#include "adapt/video_settings.h"

#include <array>
#include <cstdint>

namespace adapt {

enum class FpsRule : uint8_t { Keep = 0, Cap = 1, CapThenHalve = 2 };

struct LadderStep {
    uint32_t max_width;
    uint32_t max_height;
    FpsRule rule;
    uint32_t cap;
};

inline constexpr std::array<LadderStep, 5> LADDER_STEPS{{
    {1280, 720, FpsRule::Keep, 0},
    {1280, 720, FpsRule::Cap, 30},
    {960, 540, FpsRule::Cap, 30},
    {640, 360, FpsRule::Cap, 30},
    {640, 360, FpsRule::CapThenHalve, 30},
}};

// The rung for a level; a level above 4 is a broken invariant.
const LadderStep& ladder_step(uint64_t level);

// The rung's frame-rate rule alone.
uint32_t apply_fps_rule(const LadderStep& step, uint32_t fps);

// Rung `level` applied to `settings`: frame rate by the rule, each maximum
// side capped, and a quarter of the bitrate dropped when the rate falls from
// above 30 to 30 or less.
VideoSettings apply_step(uint64_t level, const VideoSettings& settings);

}  // namespace adapt
