#pragma once
// What a capture and the callbacks of its current stream share: the queue of
// converted samples (under its own lock), the flag the error callback sets
// when the stream has failed, and the one it sets when the stream followed
// the default device to one with another channel count.
#include <atomic>
#include <mutex>

#include "audiocap/format.h"
#include "audiocap/sample_queue.h"

namespace audiocap {

struct CaptureShared {
    std::mutex queue_lock;
    // Interleaved left/right at 48 kHz, oldest first; its front is always
    // on a chunk boundary.
    SampleQueue queue{kQueueInitialCapacity};
    std::atomic<bool> stop{false};
    // The stream is to be built anew in the default device's new format.
    std::atomic<bool> rebuild{false};
};

}  // namespace audiocap
