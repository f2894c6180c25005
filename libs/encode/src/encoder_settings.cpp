/*
 * Renders EncoderSettings as one Rust-style line, with fields in declaration order. Each optional
 * is shown as None or Some(value), so an absent option stays distinguishable from its default.
 */
#include "encode/encoder_settings.h"

#include <fmt/format.h>

namespace encode {
namespace {

template <class T>
std::string optional_text(const std::optional<T>& value) {
    // Absent prints None rather than the VP8 default that the encoder later applies.
    if (!value) return "None";
    return fmt::format("Some({})", *value);
}

}  // namespace

std::string debug_string(const EncoderSettings& s) {
    return fmt::format(
        "EncoderSettings {{ cpu_used: {}, static_threshold: {}, keyframe_max_q: {}, "
        "screen_content: {}, width: {}, height: {}, fps: {}, bitrate_kbps: {}, threads: {} }}",
        optional_text(s.cpu_used), optional_text(s.static_threshold),
        optional_text(s.keyframe_max_q), optional_text(s.screen_content), s.width, s.height, s.fps,
        s.bitrate_kbps, s.threads);
}

}  // namespace encode
