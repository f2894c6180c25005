#include "audiocap/stream_words.h"

namespace audiocap {

void StreamWords::start(uint64_t stream) { word_.store(stream << kStreamShift, std::memory_order_release); }

void StreamWords::mark_failed(uint64_t stream) { change(stream, kFailed, 0); }

void StreamWords::mark_rebuild(uint64_t stream, bool wanted) {
    change(stream, wanted ? kRebuild : 0, wanted ? 0 : kRebuild);
}

uint64_t StreamWords::current() const { return word_.load(std::memory_order_acquire) >> kStreamShift; }

bool StreamWords::failed() const { return (word_.load(std::memory_order_acquire) & kFailed) != 0; }

bool StreamWords::rebuild_wanted() const { return (word_.load(std::memory_order_acquire) & kRebuild) != 0; }

void StreamWords::change(uint64_t stream, uint64_t set, uint64_t clear) {
    // The check and the change are one step: a stream replaced between them
    // would otherwise still write over its successor's words.
    uint64_t word = word_.load(std::memory_order_acquire);
    do {
        if ((word >> kStreamShift) != stream) return;
    } while (!word_.compare_exchange_weak(word, (word | set) & ~clear, std::memory_order_acq_rel,
                                          std::memory_order_acquire));
}

}  // namespace audiocap
