#pragma once
// Why the media link can't serve the share loop: the error that ended the
// "media" thread, or the thread's end without one.
#include <string>
#include <variant>

#include "base/error_format.h"
#include "base/tagged_union.h"
#include "transport/transport_error.h"

namespace client {

struct MediaError : base::TaggedUnion<MediaError> {
    // The thread has ended (or its failure has already been read).
    struct Ended {
        friend bool operator==(const Ended&, const Ended&) = default;
    };

    using Kind = std::variant<transport::TransportError, Ended>;
    Kind kind;

    template <base::KindOf<MediaError> T>
    MediaError(T&& value) : kind(std::forward<T>(value)) {}  // NOLINT: converts on purpose
};

// The transport error's own text, or "the media thread ended".
std::string to_string(const MediaError& error);
// Transport(Io(...)), Ended.
std::string debug_string(const MediaError& error);

}  // namespace client

LUMASPIRE_FORMAT_AS_DISPLAY(client::MediaError);
