#include "codec_table.h"

namespace platform::mf::libav {
namespace {

// libx264's speed for the software encoder: fast enough to stay below the VP8
// encoder's time at the same size and bitrate.
constexpr const char* kSoftwarePreset = "superfast";

}  // namespace

CodecTraits codec_traits(std::string_view name, std::string_view profile, bool low_latency) {
    CodecTraits traits;
    auto& o = traits.options;
    if (name == "libx264") {
        o.push_back({"preset", kSoftwarePreset});
        if (low_latency) o.push_back({"tune", "zerolatency"});
        o.push_back({"profile", std::string(profile)});
        o.push_back({"forced-idr", "1"});
        // Keyframes only where asked for or where the GOP ends.
        o.push_back({"x264-params", "scenecut=0"});
        traits.bitrate_while_open = true;  // x264_encoder_reconfig between frames
    } else if (name == "h264_nvenc") {
        // A forced keyframe is otherwise a plain intra picture, not an IDR.
        o.push_back({"forced-idr", "1"});
        // Each frame's packet as soon as it is encoded, not frames later.
        o.push_back({"delay", "0"});
        // Reconfigured between frames where the GPU allows a bitrate change.
        traits.bitrate_while_open = true;
    } else if (name == "h264_qsv") {
        o.push_back({"forced_idr", "1"});
        o.push_back({"async_depth", "1"});
    } else if (name == "h264_vaapi") {
        // An intra picture asked for is always an IDR here.
        o.push_back({"async_depth", "1"});
    }
    // h264_amf and h264_v4l2m2m have no option for either.
    return traits;
}

}  // namespace platform::mf::libav
