#pragma once
// Why a session failed: a text of the session's own, the room's side ending
// it, or the error of the capture, conversion, encoder, media layer or media
// thread passed on unchanged. Its display text is what the person sees.
#include <string>
#include <variant>

#include "base/error_format.h"
#include "base/tagged_union.h"
#include "capture/capture_error.h"
#include "client/media_error.h"
#include "client/room_end.h"
#include "convert/convert_error.h"
#include "encode/encoder_error.h"
#include "transport/transport_error.h"

namespace client {

struct SessionError : base::TaggedUnion<SessionError> {
    using Kind = std::variant<std::string, capture::CaptureError, convert::ConvertError, encode::EncoderError,
                              transport::TransportError, RoomEnd, MediaError>;
    Kind kind;

    template <base::KindOf<SessionError> T>
    SessionError(T&& value) : kind(std::forward<T>(value)) {}  // NOLINT: converts on purpose
};

std::string to_string(const SessionError& error);
// The variant's name with the inner error's own rendering.
std::string debug_string(const SessionError& error);

}  // namespace client

LUMASPIRE_FORMAT_AS_DISPLAY(client::SessionError);
