#pragma once
// What to do when video plays on the screen: only log it (off), switch the
// whole stream to video settings (a), or send the video box as a second
// track (b). The variant order and value names are those of the option.
#include <optional>
#include <string_view>

namespace adapt {

enum class VideoMode { Off, A, B };

// "off", "a", "b".
std::string_view value_name(VideoMode mode);

// Exactly one of the value names, case included.
std::optional<VideoMode> parse_video_mode(std::string_view text);

}  // namespace adapt
