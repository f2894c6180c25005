#include "encoder-factory/make_encoder.h"

#include <codec-vp8/encoder.h>

namespace encode {

std::expected<std::unique_ptr<VideoEncoder>, EncoderError> make_encoder(
    bool hardware, const EncoderSettings& settings) {
    if (hardware) {
        // The H.264 encoder is not part of this build yet.
        return std::unexpected(EncoderError{EncoderError::Unsupported{"encode", base::VideoCodec::H264}});
    }
    auto encoder = vp8::Encoder::create_from_settings(settings);
    if (!encoder) return std::unexpected(vp8::to_encoder_error(std::move(encoder.error())));
    return std::make_unique<vp8::Encoder>(std::move(*encoder));
}

}  // namespace encode
