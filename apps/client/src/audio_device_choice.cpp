/*
 * Turns a requested playback device into a device id. An exact id match wins first, then the first
 * device whose lowercased name contains the lowercased request; otherwise the request is passed on
 * unchanged.
 */
#include "client/audio_device_choice.h"

#include "unicode_lower.h"

namespace client {

std::optional<std::string> resolve_audio_device(const Options& options) {
    return resolve_audio_device(options.audio_device);
}

std::optional<std::string> resolve_audio_device(const std::optional<std::string>& audio_device) {
    // An absent or empty request means no device choice, and then no listing is made.
    if (!audio_device || audio_device->empty()) return std::nullopt;
    return resolve_audio_device(audio_device, audiocap::list_playback_devices());
}

std::optional<std::string> resolve_audio_device(
    const std::optional<std::string>& audio_device,
    const std::expected<std::vector<audiocap::PlaybackDevice>, std::string>& devices) {
    if (!audio_device || audio_device->empty()) return std::nullopt;
    // A listing that failed counts as no device at all.
    if (!devices) return audio_device;
    for (const auto& d : *devices) {
        if (d.id == *audio_device) return d.id;
    }
    // Example: a request "Speakers" matches a device named "USB speakers (2)" and yields that
    // device's id, not its name.
    const std::string wanted = unicode_lower(*audio_device);
    for (const auto& d : *devices) {
        if (unicode_lower(d.name).find(wanted) != std::string::npos) return d.id;
    }
    return audio_device;
}

}  // namespace client
