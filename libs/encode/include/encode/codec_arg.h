#pragma once
// The value reader of the "--codec" option.
#include <base/video_codec.h>

#include <expected>
#include <string>
#include <string_view>

namespace encode {

// "vp8" or "h264" in any ASCII case; otherwise
// "unknown video codec {text} (known: vp8, h264)".
std::expected<base::VideoCodec, std::string> parse_codec_arg(std::string_view text);

}  // namespace encode
