#include "audiocap/loopback_converter.h"

#include <utility>

namespace audiocap {
namespace {

constexpr float kHalfRoot = 0.70710677f;  // sqrt(1/2), for the centre and surround channels

}  // namespace

LoopbackConverter::LoopbackConverter(std::shared_ptr<CaptureShared> shared, uint64_t channels, uint32_t sample_rate,
                                     RegisterThread register_thread)
    : shared_(std::move(shared)),
      channels_(channels == 0 ? 1 : channels),
      step_(static_cast<double>(sample_rate == 0 ? 1 : sample_rate) / 48000.0),
      register_thread_(std::move(register_thread)) {}

void LoopbackConverter::on_samples_f32(std::span<const float> samples) {
    on_samples(samples, [](float s) { return s; });
}

void LoopbackConverter::on_samples_i32(std::span<const int32_t> samples) {
    on_samples(samples, [](int32_t s) { return static_cast<float>(s) * 0x1p-31f; });
}

void LoopbackConverter::on_samples_i16(std::span<const int16_t> samples) {
    on_samples(samples, [](int16_t s) { return static_cast<float>(s) * 0x1p-15f; });
}

template <typename Sample, typename Convert>
void LoopbackConverter::on_samples(std::span<const Sample> samples, Convert convert) {
    if (!registered_) {
        registered_ = true;
        if (register_thread_) register_thread_();
    }
    std::lock_guard lock(shared_->queue_lock);
    for (Sample s : samples) take(convert(s));
    trim();
}

void LoopbackConverter::take(float sample) {
    // Samples past the eighth of a frame are not kept.
    if (gathered_ < slots_.size()) slots_[gathered_] = sample;
    if (++gathered_ < channels_) return;
    gathered_ = 0;
    emit_frame();
}

void LoopbackConverter::emit_frame() {
    const auto& x = slots_;
    const float k = kHalfRoot;
    float left;
    float right;
    // x3 (the low-frequency channel of 5.1 and 7.1) never contributes; each
    // divisor is the sum of its side's weights.
    if (channels_ == 1) {
        left = right = x[0];
    } else if (channels_ == 2) {
        left = x[0];
        right = x[1];
    } else if (channels_ <= 5) {
        left = (x[0] + k * x[2]) / 1.7071068f;
        right = (x[1] + k * x[2]) / 1.7071068f;
    } else if (channels_ <= 7) {
        left = (x[0] + k * x[2] + k * x[4]) / 2.4142137f;
        right = (x[1] + k * x[2] + k * x[5]) / 2.4142137f;
    } else {
        left = (x[0] + k * x[2] + k * x[4] + k * x[6]) / 3.1213205f;
        right = (x[1] + k * x[2] + k * x[5] + k * x[7]) / 3.1213205f;
    }

    // Linear interpolation between the previous frame and this one: the
    // output lags the input by one input frame.
    auto& queue = shared_->queue;
    const float previous_left = previous_[0];
    const float previous_right = previous_[1];
    while (phase_ < 1.0) {
        const float t = static_cast<float>(phase_);
        queue.push_back(previous_left + (left - previous_left) * t);
        queue.push_back(previous_right + (right - previous_right) * t);
        phase_ += step_;
    }
    phase_ -= 1.0;
    previous_ = {left, right};
}

void LoopbackConverter::trim() {
    auto& queue = shared_->queue;
    if (queue.size() <= kQueueLimit) return;
    const size_t chunks = (queue.size() - kQueueLimit + kChunkSamples - 1) / kChunkSamples;
    queue.pop_front(chunks * kChunkSamples);
}

void on_stream_error(CaptureShared& shared, uint64_t stream, const platform::audio::StreamError& error) {
    using Kind = platform::audio::StreamErrorKind;
    switch (error.kind) {
        // The stream records the default again, in its own format: it needs
        // no rebuild (any more).
        case Kind::RouteChanged: shared.words.mark_rebuild(stream, false); return;
        case Kind::RealtimeDenied:
        case Kind::Xrun: return;
        case Kind::FormatChanged: shared.words.mark_rebuild(stream, true); return;
        default: shared.words.mark_failed(stream);
    }
}

}  // namespace audiocap
