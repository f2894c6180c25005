#include "adapt/video_mode.h"

namespace adapt {

std::string_view value_name(VideoMode mode) {
    switch (mode) {
        case VideoMode::Off: return "off";
        case VideoMode::A: return "a";
        case VideoMode::B: return "b";
    }
    return "off";
}

std::optional<VideoMode> parse_video_mode(std::string_view text) {
    for (VideoMode mode : {VideoMode::Off, VideoMode::A, VideoMode::B}) {
        if (text == value_name(mode)) return mode;
    }
    return std::nullopt;
}

}  // namespace adapt
