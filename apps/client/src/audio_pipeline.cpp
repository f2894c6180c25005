/*
 * Builds the audio send path. A source, either the test tone or device capture, fills a fixed-size
 * sample buffer, and an Opus encoder turns that buffer into a packet. RTP timestamps are kept on a
 * 960-sample grid at 48 kHz. pull must come before encode, because encode reads the same samples_
 * buffer. The span encode returns points into packet_, so it is overwritten by the next encode.
 */
#include "client/audio_pipeline.h"

#include <cmath>
#include <limits>
#include <utility>

#include "audio_step.h"

namespace client {

std::expected<AudioPipeline, std::string> AudioPipeline::create(bool tone, std::optional<std::string> device) {
    if (tone) return create(AudioSource(std::in_place_type<audiocap::TestTone>), opus::real_opus_api());
    auto capture = audiocap::AudioCapture::open(std::move(device));
    if (!capture) return std::unexpected(to_string(capture.error()));
    return create(AudioSource(std::move(*capture)), opus::real_opus_api());
}

std::expected<AudioPipeline, std::string> AudioPipeline::create(AudioSource source,
                                                                std::shared_ptr<const opus::OpusApi> api) {
    auto encoder = opus::OpusEncoder::create(kAudioOpusConfig, std::move(api));
    // The source just opened goes with the failure.
    if (!encoder) return std::unexpected(to_string(encoder.error()));
    return AudioPipeline(std::move(source), std::move(*encoder));
}

// samples_ holds exactly one capture chunk, and packet_ gives each encode 1500 bytes to write
// into.
AudioPipeline::AudioPipeline(AudioSource source, opus::OpusEncoder encoder)
    : samples_(audiocap::kChunkSamples, 0.0f),
      packet_(1500, 0),
      encoder_(std::move(encoder)),
      source_(std::move(source)) {}

bool AudioPipeline::is_tone() const { return std::holds_alternative<audiocap::TestTone>(source_); }

std::string AudioPipeline::description() const {
    if (const auto* capture = std::get_if<audiocap::AudioCapture>(&source_)) return capture->description();
    return "test tone";
}

std::optional<std::string> AudioPipeline::status_line() const {
    if (const auto* capture = std::get_if<audiocap::AudioCapture>(&source_)) return capture->status_line();
    return std::nullopt;
}

bool AudioPipeline::device_missing() const {
    const auto* capture = std::get_if<audiocap::AudioCapture>(&source_);
    return capture && capture->device_missing();
}

std::optional<base::FileTime> AudioPipeline::pull() {
    // Either source fills samples_ in place. Its returned time is what the step timestamps, and
    // nullopt ends the step's drain loop.
    return std::visit([this](auto& source) { return source.next_chunk(samples_); }, source_);
}

std::expected<std::span<const uint8_t>, opus::OpusError> AudioPipeline::encode() {
    auto n = encoder_.encode(samples_, packet_);
    if (!n) return std::unexpected(std::move(n.error()));
    return std::span<const uint8_t>(packet_.data(), *n);
}

// Maps a capture time to an RTP timestamp. It takes the elapsed seconds since base_time, rounds
// them to whole 20 ms frames, and multiplies by 960. Example: 0.05 s gives round(2.5) = 3 frames,
// so 2880; if last_rtp was already 2880, the result is 3840.
uint64_t audio_rtp_timestamp(std::optional<uint64_t> last_rtp, base::FileTime base_time, base::FileTime t) {
    // The first chunk of a pipeline starts the clock at 0.
    if (!last_rtp) return 0;
    double elapsed = 0.0;
    if (t.ticks > base_time.ticks) {
        const uint64_t d = t.ticks - base_time.ticks;
        // Whole seconds (10,000,000 ticks each) and the remainder are converted apart, so a large
        // tick count keeps its fraction in the double.
        elapsed = static_cast<double>(d / 10'000'000) + static_cast<double>(d % 10'000'000) / 1e7;
    }
    // Halves round away from zero; NaN and negatives give 0, huge values saturate.
    const double frames = std::round(elapsed * 48000.0 / 960.0);
    uint64_t whole = 0;
    if (frames >= static_cast<double>(std::numeric_limits<uint64_t>::max())) {
        whole = std::numeric_limits<uint64_t>::max();
    } else if (frames > 0) {
        whole = static_cast<uint64_t>(frames);
    }
    // The multiply by 960 saturates instead of wrapping when whole is too large.
    const uint64_t on_grid = whole > std::numeric_limits<uint64_t>::max() / 960 ? std::numeric_limits<uint64_t>::max()
                                                                                  : whole * 960;
    // The max keeps timestamps rising by at least one frame, even when capture times bunch up or
    // stand still.
    return std::max(*last_rtp + 960, on_grid);
}

std::expected<void, transport::TransportError> audio_step(AudioPipeline& pipeline, transport::MediaSession& session,
                                                          bool sending) {
    return audio_step_to(pipeline, session, sending);
}

}  // namespace client
