#pragma once
// What a capture and the callbacks of its streams share: the queue of
// converted samples (under its own lock), and what the current stream said
// through its error callback (it failed, or followed the default device to
// one with another channel count).
#include <mutex>

#include "audiocap/format.h"
#include "audiocap/sample_queue.h"
#include "audiocap/stream_words.h"

namespace audiocap {

struct CaptureShared {
    std::mutex queue_lock;
    // Interleaved left/right at 48 kHz, oldest first; its front is always
    // on a chunk boundary.
    SampleQueue queue{kQueueInitialCapacity};
    StreamWords words;
};

}  // namespace audiocap
