/*
 * Turns a MediaError into text. A transport failure uses the transport error's own wording; any
 * other error reads as the media thread's end.
 */
#include "client/media_error.h"

#include <fmt/format.h>

namespace client {

std::string to_string(const MediaError& error) {
    if (const auto* failure = error.get_if<transport::TransportError>()) return to_string(*failure);
    return "the media thread ended";
}

std::string debug_string(const MediaError& error) {
    if (const auto* failure = error.get_if<transport::TransportError>())
        return fmt::format("Transport({})", debug_string(*failure));
    return "Ended";
}

}  // namespace client
