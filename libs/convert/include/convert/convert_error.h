#pragma once
// The CPU conversion's error. A capture error converts into it unchanged, so
// the share loop's frame step reports capture and conversion failures as one
// type.
#include <cstdint>
#include <string>
#include <variant>

#include "base/error_format.h"
#include "capture/capture_error.h"
#include "convert/color_routine.h"

namespace convert {

struct ConvertError {
    struct Frame {
        capture::CaptureError error;
        friend bool operator==(const Frame&, const Frame&) = default;
    };
    struct TooSmall {
        uint32_t width = 0;
        uint32_t height = 0;
        friend bool operator==(const TooSmall&, const TooSmall&) = default;
    };
    struct Yuv {
        YuvError error;
        friend bool operator==(const Yuv&, const Yuv&) = default;
    };

    std::variant<Frame, TooSmall, Yuv> value;

    ConvertError(capture::CaptureError error) : value(Frame{std::move(error)}) {}  // NOLINT: converts on purpose
    ConvertError(TooSmall v) : value(v) {}
    ConvertError(Yuv v) : value(std::move(v)) {}

    // The routine's error for Yuv; none otherwise.
    const YuvError* source() const;

    friend bool operator==(const ConvertError&, const ConvertError&) = default;
};

std::string to_string(const ConvertError& error);
std::string debug_string(const ConvertError& error);

}  // namespace convert

LUMASPIRE_FORMAT_AS_DISPLAY(convert::ConvertError);
