#pragma once
// The VP8 wrapper's failures; each becomes an EncoderError before it leaves
// the encoder interface.
#include <encode/encoder_error.h>
#include <media-core/size.h>

#include <string>
#include <variant>

namespace vp8 {

struct Vp8Error {
    struct InvalidSettings {
        std::string reason;
        friend bool operator==(const InvalidSettings&, const InvalidSettings&) = default;
    };
    struct SizeMismatch {
        media::Size got;
        media::Size want;
        friend bool operator==(const SizeMismatch&, const SizeMismatch&) = default;
    };
    // A libvpx step that failed: the step's name and libvpx's text.
    struct Library {
        std::string op;
        std::string message;
        friend bool operator==(const Library&, const Library&) = default;
    };

    std::variant<InvalidSettings, SizeMismatch, Library> value;

    friend bool operator==(const Vp8Error&, const Vp8Error&) = default;
};

encode::EncoderError to_encoder_error(Vp8Error error);

// The text of the EncoderError it becomes.
std::string to_string(const Vp8Error& error);
std::string debug_string(const Vp8Error& error);

}  // namespace vp8

LUMASPIRE_FORMAT_AS_DISPLAY(vp8::Vp8Error);
