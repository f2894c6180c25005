#pragma once
// A steady two-tone test signal in place of a capture device: 440 Hz on the
// left, 660 Hz on the right, both at half of full scale, in 20 ms chunks
// paced by the monotonic clock from the tone's creation.
#include <base/time.h>

#include <cstdint>
#include <optional>
#include <span>

namespace audiocap {

class TestTone {
public:
    // `clock` outlives the tone.
    explicit TestTone(base::Clock& clock = base::system_clock());

    // Fills `out` (exactly 1920 samples) with the next chunk once it is due
    // and returns its capture time (20 ms before the call); none before
    // then or for another length. A late caller gets every overdue chunk,
    // one per call.
    std::optional<base::FileTime> next_chunk(std::span<float> out);

    uint64_t count() const { return count_; }

    // The left and right samples of frame i of the tone's life.
    static float left(uint64_t i);
    static float right(uint64_t i);

private:
    base::Clock* clock_;
    base::Instant start_;
    uint64_t count_ = 0;
};

}  // namespace audiocap
