/*
 * Renders a SessionError for the window and for logs by visiting its kind. In to_string, plain
 * text passes as it is, and every other kind uses its own to_string. debug_string wraps each
 * kind's debug text in a tag naming the variant. For example, a text error "no answer" gives
 * Text("no answer").
 */
#include "client/session_error.h"

#include <fmt/format.h>

namespace client {

std::string to_string(const SessionError& error) {
    return std::visit(
        [](const auto& e) -> std::string {
            // Text errors have no to_string of their own, so they are returned directly.
            if constexpr (std::is_same_v<std::decay_t<decltype(e)>, std::string>) {
                return e;
            } else {
                return to_string(e);
            }
        },
        error.kind);
}

std::string debug_string(const SessionError& error) {
    return std::visit(
        [](const auto& e) -> std::string {
            using T = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<T, std::string>) {
                // {:?} quotes and escapes the text, so a message with spaces or quotes stays
                // readable in a log line.
                return fmt::format("Text({:?})", e);
            } else if constexpr (std::is_same_v<T, capture::CaptureError>) {
                return fmt::format("Capture({})", debug_string(e));
            } else if constexpr (std::is_same_v<T, convert::ConvertError>) {
                return fmt::format("Convert({})", debug_string(e));
            } else if constexpr (std::is_same_v<T, encode::EncoderError>) {
                return fmt::format("Encoder({})", debug_string(e));
            } else if constexpr (std::is_same_v<T, transport::TransportError>) {
                return fmt::format("Transport({})", debug_string(e));
            } else if constexpr (std::is_same_v<T, RoomEnd>) {
                return fmt::format("Room({})", debug_string(e));
            } else {
                // Every alternative not listed above is tagged Media.
                return fmt::format("Media({})", debug_string(e));
            }
        },
        error.kind);
}

}  // namespace client
