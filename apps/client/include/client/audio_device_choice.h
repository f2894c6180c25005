#pragma once
// The sound device the person asked for (an id from the window's list, or
// a name or part of one typed on the command line) as the id the capture
// opens.
#include <audiocap/audio_capture.h>

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "client/options.h"

namespace client {

// Reads only `audio_device`. None for the system default. An exact id wins;
// then the first device, in list order (the default first), whose name
// contains the text, compared in full Unicode lower case; otherwise the text
// itself (the capture then reports the device as not connected).
std::optional<std::string> resolve_audio_device(const Options& options);
std::optional<std::string> resolve_audio_device(const std::optional<std::string>& audio_device);
std::optional<std::string> resolve_audio_device(
    const std::optional<std::string>& audio_device,
    const std::expected<std::vector<audiocap::PlaybackDevice>, std::string>& devices);

}  // namespace client
