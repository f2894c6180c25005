#pragma once
// The libopus calls the encoder makes. The base class calls libopus; a test
// overrides single calls to script failures the real library won't give.
#include <cstdint>
#include <memory>

struct OpusEncoder;

namespace opus {

class OpusApi {
public:
    virtual ~OpusApi() = default;
    virtual ::OpusEncoder* encoder_create(int32_t rate, int channels, int application, int* error) const;
    // One setting: a request code and its 32-bit value.
    virtual int encoder_ctl(::OpusEncoder* encoder, int request, int32_t value) const;
    virtual int32_t encode_float(::OpusEncoder* encoder, const float* pcm, int frame_size, unsigned char* data,
                                 int32_t max_data_bytes) const;
    virtual const char* strerror(int error) const;
    virtual void encoder_destroy(::OpusEncoder* encoder) const;
};

std::shared_ptr<const OpusApi> real_opus_api();

}  // namespace opus
