#include "encoder-factory/sendable_codecs.h"

#include <codec-h264/availability.h>

namespace encode {

std::vector<base::VideoCodec> sendable_codecs(bool allow_hardware) {
    // Without hardware allowed the probe is neither run nor waited for.
    if (allow_hardware && h264::hardware_encoder()) return {base::VideoCodec::H264, base::VideoCodec::Vp8};
    return {base::VideoCodec::Vp8};
}

}  // namespace encode
