/*
 * Produces the test tone chunk by chunk. Each sample is computed from its frame index counted from
 * the tone's start, so consecutive chunks join without a break. next_chunk hands out chunk n only
 * once (n+1)·20 ms have passed since construction.
 */
#include "audiocap/test_tone.h"

#include <chrono>
#include <cmath>

#include "audiocap/format.h"

namespace audiocap {
namespace {

constexpr uint64_t kChunkTicks = 200'000;  // 20 ms in 100 ns units

float tone(uint64_t i, float frequency) {
    // In f32, in this order; above 2^24 frames the conversion of i rounds.
    const float t = static_cast<float>(i) / 48000.0f;
    return std::sin(t * frequency * 6.2831855f) * 0.5f;
}

}  // namespace

TestTone::TestTone(base::Clock& clock) : clock_(&clock), start_(clock.now()) {}

float TestTone::left(uint64_t i) { return tone(i, 440.0f); }
float TestTone::right(uint64_t i) { return tone(i, 660.0f); }

std::optional<base::FileTime> TestTone::next_chunk(std::span<float> out) {
    // Chunk 0 is due at 20 ms and chunk 2 at 60 ms. A caller at 65 ms that has taken none gets
    // chunks 0, 1 and 2 over three calls.
    const base::Instant due = start_ + std::chrono::milliseconds(20) * (count_ + 1);
    if (out.size() != kChunkSamples || clock_->now() < due) return std::nullopt;
    const uint64_t first = count_ * kChunkFrames;
    ++count_;
    for (size_t f = 0; f < kChunkFrames; ++f) {
        out[2 * f] = left(first + f);
        out[2 * f + 1] = right(first + f);
    }
    const uint64_t now = clock_->file_time().ticks;
    // Stamps the chunk 20 ms before now, clamped to 0 when the clock reads less than that.
    return base::FileTime{now > kChunkTicks ? now - kChunkTicks : 0};
}

}  // namespace audiocap
