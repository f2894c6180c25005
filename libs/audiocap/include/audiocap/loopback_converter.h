#pragma once
// The data and error callbacks of a loopback stream: every buffer the audio
// library reads is down-mixed to stereo, resampled to 48 kHz by linear
// interpolation and pushed into the shared queue, which is then trimmed to
// its 200 ms limit.
#include <platform/audio/audio.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>

#include "audiocap/capture_shared.h"

namespace audiocap {

// Registers the calling (capture) thread as a multimedia "Audio" thread;
// its failure is no concern of the capture.
using RegisterThread = std::function<void()>;

class LoopbackConverter {
public:
    LoopbackConverter(std::shared_ptr<CaptureShared> shared, uint64_t channels, uint32_t sample_rate,
                      RegisterThread register_thread = {});

    void on_samples_f32(std::span<const float> samples);
    void on_samples_i32(std::span<const int32_t> samples);
    void on_samples_i16(std::span<const int16_t> samples);

    uint64_t channels() const { return channels_; }
    double step() const { return step_; }

private:
    template <typename Sample, typename Convert>
    void on_samples(std::span<const Sample> samples, Convert convert);
    void take(float sample);
    void emit_frame();
    void trim();

    std::shared_ptr<CaptureShared> shared_;
    uint64_t channels_;
    double step_;
    double phase_ = 0.0;
    std::array<float, 2> previous_{0.0f, 0.0f};
    std::array<float, 8> slots_{};
    uint64_t gathered_ = 0;
    bool registered_ = false;
    RegisterThread register_thread_;
};

// The error callback of stream `stream`: every kind but a route change, a
// refused real-time priority, an underrun or overrun and a change of the
// default's format marks the stream as failed; the last asks for the stream
// to be built anew, and a route change after it (the default back in the
// stream's format) takes that back. Nothing, once the stream is no longer
// the capture's current one.
void on_stream_error(CaptureShared& shared, uint64_t stream, const platform::audio::StreamError& error);

}  // namespace audiocap
