/*
 * Parses the --codec value with the shared codec parser. On failure it builds a message that names
 * the text exactly as given and the accepted codecs.
 */
#include "encode/codec_arg.h"

#include <fmt/format.h>

#include <array>

namespace encode {

std::expected<base::VideoCodec, std::string> parse_codec_arg(std::string_view text) {
    if (auto codec = base::parse_video_codec(text)) return *codec;
    static constexpr std::array known{base::VideoCodec::Vp8, base::VideoCodec::H264};
    return std::unexpected(
        fmt::format("unknown video codec {} (known: {})", text, base::join_codecs(known)));
}

}  // namespace encode
