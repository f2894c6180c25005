/*
 * Float queue held in a circular buffer: head_ is the index of the oldest of size_ samples in
 * buffer_.
 */
#include "audiocap/sample_queue.h"

#include <algorithm>

namespace audiocap {

void SampleQueue::copy_front(std::span<float> out) const {
    size_t n = std::min(out.size(), size_);
    // Copies in two pieces when the samples run past the buffer's end: buffer 8, head_ 6, n 4
    // copies [6,8) then [0,2).
    size_t first = std::min(n, buffer_.size() - head_);
    std::copy_n(buffer_.begin() + static_cast<std::ptrdiff_t>(head_), first, out.begin());
    std::copy_n(buffer_.begin(), n - first, out.begin() + static_cast<std::ptrdiff_t>(first));
}

void SampleQueue::pop_front(size_t n) {
    n = std::min(n, size_);
    head_ = wrap(head_ + n);
    size_ -= n;
    if (size_ == 0) head_ = 0;
}

void SampleQueue::grow() {
    std::vector<float> bigger(buffer_.size() * 2);
    // The live samples land at the start of the doubled buffer, so head_ restarts at 0.
    copy_front(std::span<float>(bigger.data(), size_));
    buffer_.swap(bigger);
    head_ = 0;
}

}  // namespace audiocap
