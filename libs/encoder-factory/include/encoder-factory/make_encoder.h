#pragma once
// Builds the encoder for the negotiated codec behind the one interface.
#include <encode/video_encoder.h>

#include <expected>
#include <memory>

namespace encode {

// hardware true: the H.264 encoder; false: VP8, with cpu_used 8, static
// threshold 100, keyframe quantizer cap 20 and screen content mode on where
// the settings leave them absent. The encoder keeps the settings as given.
std::expected<std::unique_ptr<VideoEncoder>, EncoderError> make_encoder(
    bool hardware, const EncoderSettings& settings);

}  // namespace encode
