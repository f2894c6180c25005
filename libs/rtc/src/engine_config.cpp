/*
 * Builds the default engine configuration: opus on payload type 111 with two channels, VP8 on 96
 * with RTX 97, and H264 on 98 with RTX 99. It also sets the MID header extension on id 1 and
 * transport-cc on id 3. These video numbers are the ones check_config requires for the first and
 * second video codecs. set_extension replaces an entry by id or URI.
 */
#include <algorithm>

#include "rtc/engine.h"

namespace rtc {

CodecSpec EngineConfig::opus() {
    CodecSpec codec;
    codec.kind = MediaKind::Audio;
    codec.pt = 111;
    codec.name = "opus";
    codec.clock_rate = 48000;
    codec.channels = 2;
    codec.fmtp = "minptime=10;useinbandfec=1";
    codec.feedback = {"transport-cc"};
    return codec;
}

EngineConfig EngineConfig::defaults() {
    EngineConfig config;
    CodecSpec vp8;
    vp8.pt = 96;
    vp8.rtx_pt = 97;
    vp8.name = "VP8";
    vp8.feedback = {"transport-cc", "goog-remb", "ccm fir", "nack", "nack pli"};
    // H264 starts as a copy of VP8, so it keeps VP8's feedback list and unset clock rate and
    // channels, then takes its own types, name and parameters.
    CodecSpec h264 = vp8;
    h264.pt = 98;
    h264.rtx_pt = 99;
    h264.name = "H264";
    h264.fmtp = "level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42e01f";
    config.codecs = {opus(), vp8, h264};
    config.extensions = {{1, std::string(kMidUri)}, {3, std::string(kTransportCcUri)}};
    return config;
}

void EngineConfig::set_extension(uint8_t id, std::string_view uri) {
    // Removes every entry sharing either the id or the URI before adding, so neither repeats. For
    // example, setting id 3 to the MID URI removes both the id-1 MID entry and the id-3
    // transport-cc entry.
    std::erase_if(extensions, [&](const ExtensionSpec& e) { return e.id == id || e.uri == uri; });
    extensions.push_back({id, std::string(uri)});
}

}  // namespace rtc
