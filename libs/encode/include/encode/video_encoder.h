#pragma once
// The one interface behind which every video encoder sits. An encoder is used
// from one thread at a time and is moved, never shared.
#include <base/video_codec.h>
#include <media-core/i420.h>
#include <media-core/size.h>

#include "encode/encoder_error.h"
#include "encode/encoder_settings.h"

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>

namespace encode {

// Time of a frame since a start the caller fixes.
struct Timestamp {
    uint64_t seconds = 0;
    uint32_t nanoseconds = 0;
};

// What one encode that produced output yields. `data` is lent by the encoder
// and valid only until the next operation on that encoder.
struct EncodedFrame {
    std::span<const uint8_t> data;
    bool keyframe = false;
};

// No frame (an empty optional) is not an error: the codec produced nothing.
using EncodeResult = std::expected<std::optional<EncodedFrame>, EncoderError>;

class VideoEncoder {
public:
    virtual ~VideoEncoder() = default;

    virtual base::VideoCodec codec() const = 0;
    // The settings last passed in, by creation or reconfigure.
    virtual const EncoderSettings& settings() const = 0;
    virtual std::expected<void, EncoderError> reconfigure(const EncoderSettings& settings) = 0;
    // Timestamps that repeat or go back are moved just past the previous one.
    virtual EncodeResult encode(const media::I420View& frame, Timestamp timestamp,
                                bool force_keyframe) = 0;
    // Width and height of the current settings.
    virtual media::Size size() const {
        return {settings().width, settings().height};
    }
    // reconfigure with the current settings but a new size.
    virtual std::expected<void, EncoderError> resize(uint32_t width, uint32_t height) {
        EncoderSettings next = settings();
        next.width = width;
        next.height = height;
        return reconfigure(next);
    }
    virtual EncodeResult encode_keyframe(const media::I420View& frame, Timestamp timestamp) = 0;
    // The last keyframe's bytes while no delta frame has followed it.
    virtual std::optional<std::span<const uint8_t>> last_keyframe() const = 0;
    virtual std::optional<std::string> description() const = 0;
    // The encoder's debug rendering.
    virtual std::string debug_string() const = 0;
};

}  // namespace encode
