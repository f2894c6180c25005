/*
 * Text forms of Tuning and VideoSettings, which the fmt formatter in the header uses.
 */
#include "adapt/video_settings.h"

namespace adapt {

std::string_view display_name(Tuning tuning) {
    return tuning == Tuning::Video ? "video" : "screen";
}

std::string to_string(const VideoSettings& s) {
    // The "s" is left off only for exactly one thread, so zero threads prints "0 threads".
    return fmt::format("{} fps, up to {}x{}, {} kbps, {} thread{}, {} tuning", s.fps, s.max_width,
                       s.max_height, s.bitrate_kbps, s.threads, s.threads == 1 ? "" : "s",
                       display_name(s.tuning));
}

}  // namespace adapt
