/*
 * Each virtual call passes its arguments unchanged to the matching libopus function and returns
 * that result, so the base class behaves exactly as the library does. real_opus_api hands out a
 * new shared instance of this base class, and a subclass can override single calls while
 * forwarding the rest.
 */
#include "codec-opus/opus_api.h"

#include <opus/opus.h>

namespace opus {

::OpusEncoder* OpusApi::encoder_create(int32_t rate, int channels, int application, int* error) const {
    return opus_encoder_create(rate, channels, application, error);
}

int OpusApi::encoder_ctl(::OpusEncoder* encoder, int request, int32_t value) const {
    return opus_encoder_ctl(encoder, request, value);
}

int32_t OpusApi::encode_float(::OpusEncoder* encoder, const float* pcm, int frame_size, unsigned char* data,
                              int32_t max_data_bytes) const {
    return opus_encode_float(encoder, pcm, frame_size, data, max_data_bytes);
}

const char* OpusApi::strerror(int error) const { return opus_strerror(error); }

void OpusApi::encoder_destroy(::OpusEncoder* encoder) const { opus_encoder_destroy(encoder); }

std::shared_ptr<const OpusApi> real_opus_api() { return std::make_shared<const OpusApi>(); }

}  // namespace opus
