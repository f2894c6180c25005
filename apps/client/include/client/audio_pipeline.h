#pragma once
// The sound sender the "media" thread owns while sound is on: a source of
// 20 ms chunks (a playback device's capture, or the test tone), the Opus
// encoder and the RTP timestamps, with three counters the media thread reads
// and zeroes for its statistics.
#include <transport/media_session.h>
#include <transport/transport_error.h>

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

namespace client {

class AudioPipeline {
public:
    // tone: the test tone instead of a device; device: the chosen device's
    // id, none for the system default (unused with the tone).
    [[nodiscard]] static std::expected<AudioPipeline, std::string> create(bool tone, std::optional<std::string> device);

    AudioPipeline(AudioPipeline&&) noexcept;
    AudioPipeline& operator=(AudioPipeline&&) noexcept;
    ~AudioPipeline();

    bool is_tone() const;
    // The capture's description, or "test tone".
    std::string description() const;
    // The capture's status line; none for the tone.
    std::optional<std::string> status_line() const;
    // The chosen device has gone away; false for the tone.
    bool device_missing() const;

    uint64_t chunks_captured = 0;  // taken from the source, sent or not
    uint64_t packets_sent = 0;
    uint64_t bytes_sent = 0;

private:
    struct Impl;
    explicit AudioPipeline(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// Sends every chunk that is ready (or, while not sending, takes and drops
// them); the write's error ends the step.
std::expected<void, transport::TransportError> audio_step(AudioPipeline& pipeline, transport::MediaSession& session,
                                                          bool sending);

}  // namespace client
