#pragma once
// The sound sender the "media" thread owns while sound is on: a source of
// 20 ms chunks (loopback capture or the test tone), the Opus encoder, the
// buffers between them, the RTP timestamp state and three counters. The
// media thread calls audio_step every 20 ms.
#include <audiocap/audio_capture.h>
#include <audiocap/test_tone.h>
#include <base/time.h>
#include <codec-opus/opus_encoder.h>
#include <transport/media_session.h>
#include <transport/transport_error.h>

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace client {

// Where the chunks come from.
using AudioSource = std::variant<audiocap::AudioCapture, audiocap::TestTone>;

// The encoder's settings for shared sound.
inline constexpr opus::OpusConfig kAudioOpusConfig{128, 8, 5};

class AudioPipeline {
public:
    // `tone`: the test tone instead of a capture; `device`: the chosen
    // device id, none for the system default (not used with the tone). The
    // error is the user's text.
    [[nodiscard]] static std::expected<AudioPipeline, std::string> create(bool tone, std::optional<std::string> device);
    // Over a given source and libopus calls.
    [[nodiscard]] static std::expected<AudioPipeline, std::string> create(AudioSource source,
                                                                          std::shared_ptr<const opus::OpusApi> api);

    bool is_tone() const;
    // The capture's description, or "test tone".
    std::string description() const;
    // The capture's status line; none for the tone.
    std::optional<std::string> status_line() const;
    // The capture has no running stream; never for the tone.
    bool device_missing() const;

    // Pulls the next chunk into the pipeline's buffer; its capture time.
    std::optional<base::FileTime> pull();
    // Encodes the chunk just pulled into the packet buffer.
    [[nodiscard]] std::expected<std::span<const uint8_t>, opus::OpusError> encode();

    // The RTP timestamp (48 kHz) given to the last chunk encoded.
    std::optional<uint64_t> last_rtp;
    // Capture time of the first chunk taken while sending.
    std::optional<base::FileTime> base_time;

    // Read and zeroed by the media thread's statistics.
    uint64_t chunks_captured = 0;
    uint64_t packets_sent = 0;
    uint64_t bytes_sent = 0;

private:
    AudioPipeline(AudioSource source, opus::OpusEncoder encoder);

    std::vector<float> samples_;
    std::vector<uint8_t> packet_;
    // Declared before the source so that the source (its stream) goes first.
    opus::OpusEncoder encoder_;
    AudioSource source_;
};

// The timestamp of a chunk captured at `t`: on a 960-step grid from the
// base's capture time, at least 960 above the last one; 0 for the first.
uint64_t audio_rtp_timestamp(std::optional<uint64_t> last_rtp, base::FileTime base_time, base::FileTime t);

// Sends every chunk that is ready (or, while not sending, takes and drops
// them). A failed write ends the step with its error; the chunks still
// queued wait for the next step.
[[nodiscard]] std::expected<void, transport::TransportError> audio_step(AudioPipeline& pipeline,
                                                                        transport::MediaSession& session,
                                                                        bool sending);

}  // namespace client
