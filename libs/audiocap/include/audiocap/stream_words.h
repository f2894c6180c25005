#pragma once
// What the capture's current stream has said through its error callback
// (it failed; it wants building anew in the default's new format), kept
// with the stream it belongs to in one atomic word. While a stream is
// rebuilt the old one runs on until its successor is built, and both
// speak from their own threads: a word from a stream that is no longer the
// current one is left out, so it can never write over the current one's.
#include <atomic>
#include <cstdint>

namespace audiocap {

class StreamWords {
public:
    // Makes stream `stream` the current one, with nothing said; only its
    // words count from now on.
    void start(uint64_t stream);

    // From stream `stream`'s error callback; nothing when it isn't current.
    void mark_failed(uint64_t stream);
    void mark_rebuild(uint64_t stream, bool wanted);

    // The current stream, and its words.
    uint64_t current() const;
    bool failed() const;
    bool rebuild_wanted() const;

private:
    static constexpr uint64_t kFailed = 1;
    static constexpr uint64_t kRebuild = 2;
    static constexpr int kStreamShift = 2;

    // Sets and clears bits of the word when it is `stream`'s.
    void change(uint64_t stream, uint64_t set, uint64_t clear);

    // The current stream's number above kStreamShift, its words below.
    std::atomic<uint64_t> word_{0};
};

}  // namespace audiocap
