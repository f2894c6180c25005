/*
 * Chooses the encoder by the hardware flag: H264Encoder when true, otherwise VP8. The result is
 * returned as an owned pointer behind the VideoEncoder interface.
 */
#include "encoder-factory/make_encoder.h"

#include <codec-h264/h264_encoder.h>
#include <codec-vp8/encoder.h>

namespace encode {

std::expected<std::unique_ptr<VideoEncoder>, EncoderError> make_encoder(
    bool hardware, const EncoderSettings& settings) {
    if (hardware) {
        auto encoder = h264::H264Encoder::create(settings);
        // H.264 creation errors are passed on as they are.
        if (!encoder) return std::unexpected(std::move(encoder.error()));
        return std::make_unique<h264::H264Encoder>(std::move(*encoder));
    }
    auto encoder = vp8::Encoder::create_from_settings(settings);
    // VP8 creation reports its own error type, which to_encoder_error translates.
    if (!encoder) return std::unexpected(vp8::to_encoder_error(std::move(encoder.error())));
    return std::make_unique<vp8::Encoder>(std::move(*encoder));
}

}  // namespace encode
