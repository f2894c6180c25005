#pragma once
// The one format the captured sound is turned into: interleaved stereo f32
// at 48 kHz, handed out in 20 ms chunks.
#include <cstddef>
#include <cstdint>

namespace audiocap {

inline constexpr uint32_t kOutputRate = 48000;
inline constexpr size_t kOutputChannels = 2;
inline constexpr size_t kChunkFrames = 960;
inline constexpr size_t kChunkSamples = kChunkFrames * kOutputChannels;  // 1920
// 200 ms: older sound is dropped.
inline constexpr size_t kQueueLimit = 10 * kChunkSamples;  // 19 200
// 240 ms: room above the limit for one buffer, so the queue rarely grows.
inline constexpr size_t kQueueInitialCapacity = 23040;

}  // namespace audiocap
