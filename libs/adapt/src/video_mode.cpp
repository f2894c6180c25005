/*
 * Converts VideoMode to and from its option value names, using one shared name table.
 */
#include "adapt/video_mode.h"

#include "base/enum_names.h"

namespace adapt {

constexpr auto kVideoModeNames = base::enum_names<VideoMode>(
    {
        {VideoMode::Off, "off"},
        {VideoMode::A, "a"},
        {VideoMode::B, "b"},
    },
    "off");

std::string_view value_name(VideoMode mode) {
    return kVideoModeNames.name(mode);
}

std::optional<VideoMode> parse_video_mode(std::string_view text) {
    // Each mode's text comes from value_name, so the table alone sets the spelling. The comparison
    // is exact and case-sensitive.
    for (VideoMode mode : {VideoMode::Off, VideoMode::A, VideoMode::B}) {
        if (text == value_name(mode)) return mode;
    }
    return std::nullopt;
}

}  // namespace adapt
