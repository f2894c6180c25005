#pragma once
// The queue of converted samples: a ring over one buffer, so that pushing
// at the back and removing at the front allocate nothing until the buffer
// is full (it then doubles).
#include <cstddef>
#include <span>
#include <vector>

namespace audiocap {

class SampleQueue {
public:
    explicit SampleQueue(size_t capacity) : buffer_(capacity == 0 ? 1 : capacity) {}

    size_t size() const { return size_; }
    size_t capacity() const { return buffer_.size(); }
    bool empty() const { return size_ == 0; }

    void push_back(float sample) {
        if (size_ == buffer_.size()) grow();
        buffer_[wrap(head_ + size_)] = sample;
        ++size_;
    }

    // The i-th sample from the front; i below size().
    float operator[](size_t i) const { return buffer_[wrap(head_ + i)]; }

    // Copies the first out.size() samples (at most size()) into out.
    void copy_front(std::span<float> out) const;
    // Removes up to n samples from the front.
    void pop_front(size_t n);
    void clear() {
        head_ = 0;
        size_ = 0;
    }

private:
    size_t wrap(size_t i) const { return i >= buffer_.size() ? i - buffer_.size() : i; }
    void grow();

    std::vector<float> buffer_;
    size_t head_ = 0;
    size_t size_ = 0;
};

}  // namespace audiocap
