// No sound capture on this build yet: every pipeline fails to open, so the
// media thread answers sound requests with none.
#include "client/audio_pipeline.h"

namespace client {

struct AudioPipeline::Impl {};

AudioPipeline::AudioPipeline(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
AudioPipeline::AudioPipeline(AudioPipeline&&) noexcept = default;
AudioPipeline& AudioPipeline::operator=(AudioPipeline&&) noexcept = default;
AudioPipeline::~AudioPipeline() = default;

std::expected<AudioPipeline, std::string> AudioPipeline::create(bool, std::optional<std::string>) {
    return std::unexpected(std::string("no playback device to capture"));
}

bool AudioPipeline::is_tone() const { return false; }
std::string AudioPipeline::description() const { return {}; }
std::optional<std::string> AudioPipeline::status_line() const { return std::nullopt; }
bool AudioPipeline::device_missing() const { return false; }

std::expected<void, transport::TransportError> audio_step(AudioPipeline&, transport::MediaSession&, bool) {
    return {};
}

}  // namespace client
