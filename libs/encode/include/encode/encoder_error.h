#pragma once
// Every encoder failure, with the text the person sees.
#include <base/error_format.h>
#include <base/video_codec.h>
#include <media-core/size.h>

#include <cstdint>
#include <string>
#include <variant>

namespace encode {

struct EncoderError {
    // "this build can't {what} {codec}"
    struct Unsupported {
        std::string what;
        base::VideoCodec codec;
        friend bool operator==(const Unsupported&, const Unsupported&) = default;
    };
    // "invalid encoder settings: {reason}"
    struct InvalidSettings {
        std::string reason;
        friend bool operator==(const InvalidSettings&, const InvalidSettings&) = default;
    };
    // "frame is (w, h), encoder was configured for (w, h)"
    struct SizeMismatch {
        media::Size got;
        media::Size want;
        friend bool operator==(const SizeMismatch&, const SizeMismatch&) = default;
    };
    // "{codec} {op}: {message}"
    struct Codec {
        base::VideoCodec codec;
        std::string op;
        std::string message;
        friend bool operator==(const Codec&, const Codec&) = default;
    };

    std::variant<Unsupported, InvalidSettings, SizeMismatch, Codec> value;

    friend bool operator==(const EncoderError&, const EncoderError&) = default;
};

std::string to_string(const EncoderError& error);
std::string debug_string(const EncoderError& error);

}  // namespace encode

LUMASPIRE_FORMAT_AS_DISPLAY(encode::EncoderError);
