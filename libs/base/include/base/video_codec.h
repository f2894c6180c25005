#pragma once
// The two video codecs the client can send, in declaration order.
#include <fmt/format.h>

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace base {

enum class VideoCodec { Vp8, H264 };

// "vp8" / "h264": messages, options, log lines.
std::string_view display_name(VideoCodec codec);
// "Vp8" / "H264".
std::string_view debug_name(VideoCodec codec);
// "VP8" / "H264": SDP encoding names.
std::string_view sdp_name(VideoCodec codec);

inline std::string to_string(VideoCodec codec) { return std::string(display_name(codec)); }
inline std::string debug_string(VideoCodec codec) { return std::string(debug_name(codec)); }

// Exactly "vp8" or "h264", ignoring ASCII case; anything else is no codec.
std::optional<VideoCodec> parse_video_codec(std::string_view text);

// Display names joined by ", "; an empty list gives "none".
std::string join_codecs(std::span<const VideoCodec> codecs);

// "[Vp8, H264]".
std::string debug_codecs(std::span<const VideoCodec> codecs);

}  // namespace base

template <>
struct fmt::formatter<base::VideoCodec> : fmt::formatter<std::string_view> {
    auto format(base::VideoCodec c, fmt::format_context& ctx) const {
        return fmt::formatter<std::string_view>::format(base::display_name(c), ctx);
    }
};
