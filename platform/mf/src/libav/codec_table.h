#pragma once
// What the layer asks of each libavcodec H.264 encoder by name: the options it
// opens with and whether it takes a new bitrate while open.
#include <string>
#include <string_view>
#include <vector>

namespace platform::mf::libav {

struct OpenOption {
    std::string key;
    std::string value;
    friend bool operator==(const OpenOption&, const OpenOption&) = default;
};

struct CodecTraits {
    std::vector<OpenOption> options;
    // A bit_rate written on the open context is used from the next frame on;
    // otherwise the encoder reads its rate control only when it opens.
    bool bitrate_while_open = false;
};

// `profile`: libx264's profile name; `low_latency`: AVLowLatencyMode.
CodecTraits codec_traits(std::string_view codec_name, std::string_view profile, bool low_latency);

}  // namespace platform::mf::libav
