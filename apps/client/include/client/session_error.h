#pragma once
// Why a session failed: a text of the session's own, or the error of the
// capture, conversion, encoder or media layer passed on unchanged. Its
// display text is what the person sees.
#include <string>
#include <variant>

#include "base/error_format.h"
#include "capture/capture_error.h"
#include "convert/convert_error.h"
#include "encode/encoder_error.h"
#include "transport/transport_error.h"

namespace client {

struct SessionError {
    std::variant<std::string, capture::CaptureError, convert::ConvertError, encode::EncoderError,
                 transport::TransportError>
        value;

    template <typename T>
    bool is() const {
        return std::holds_alternative<T>(value);
    }
};

std::string to_string(const SessionError& error);
// The variant's name with the inner error's own rendering.
std::string debug_string(const SessionError& error);

}  // namespace client

LUMASPIRE_FORMAT_AS_DISPLAY(client::SessionError);
