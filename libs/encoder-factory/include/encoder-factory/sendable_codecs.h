#pragma once
// The codecs this computer offers the room when optimize-for-video is on.
#include <base/video_codec.h>

#include <vector>

namespace encode {

// [H264, Vp8] when allow_hardware and the hardware probe found an encoder;
// [Vp8] otherwise. With allow_hardware false the probe is never run.
std::vector<base::VideoCodec> sendable_codecs(bool allow_hardware);

}  // namespace encode
