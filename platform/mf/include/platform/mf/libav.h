#pragma once
// The Media Foundation calls over libavcodec. "mfplat.dll" always loads and
// has every entry point; Windows' software H.264 encoder is libx264
// (Constrained Baseline, zerolatency, no B-frames, one thread, the GOP it is
// given, IDR on request, the bitrate changeable between frames, SPS and PPS in
// the sequence header rather than in band); the hardware encoder transforms
// are libavcodec's H.264 encoders flagged hardware or hybrid, each opened on a
// device of its own kind and run behind the asynchronous protocol; a
// Direct3D 11 video device is a libavutil hardware device.
#include <memory>

#include "platform/mf/mf.h"

namespace platform::mf {

std::shared_ptr<Api> libav_api();

}  // namespace platform::mf
