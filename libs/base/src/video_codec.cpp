/*
 * Maps each VideoCodec to three spellings (lower-case for people, mixed-case for debug output,
 * upper-case for SDP) and parses a codec from text in any ASCII case. The list helpers join the
 * people-facing or debug names with ", ". Any value other than Vp8 takes the H264 spellings.
 */
#include "base/video_codec.h"

namespace base {
namespace {

// Only `a` is lowered, so `b` must already be lower-case. Both callers pass lower-case literals,
// which is why "VP8" matches "vp8".
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (x != b[i]) return false;
    }
    return true;
}

}  // namespace

std::string_view display_name(VideoCodec codec) { return codec == VideoCodec::Vp8 ? "vp8" : "h264"; }
std::string_view debug_name(VideoCodec codec) { return codec == VideoCodec::Vp8 ? "Vp8" : "H264"; }
std::string_view sdp_name(VideoCodec codec) { return codec == VideoCodec::Vp8 ? "VP8" : "H264"; }

std::optional<VideoCodec> parse_video_codec(std::string_view text) {
    if (equals_ignoring_ascii_case(text, "vp8")) return VideoCodec::Vp8;
    if (equals_ignoring_ascii_case(text, "h264")) return VideoCodec::H264;
    return std::nullopt;
}

std::string join_codecs(std::span<const VideoCodec> codecs) {
    if (codecs.empty()) return "none";
    std::string out;
    for (size_t i = 0; i < codecs.size(); ++i) {
        if (i > 0) out += ", ";
        out += display_name(codecs[i]);
    }
    return out;
}

std::string debug_codecs(std::span<const VideoCodec> codecs) {
    // An empty list gives "[]", unlike join_codecs, which gives "none".
    std::string out = "[";
    for (size_t i = 0; i < codecs.size(); ++i) {
        if (i > 0) out += ", ";
        out += debug_name(codecs[i]);
    }
    return out + "]";
}

}  // namespace base
