/*
 * Holds one of five error kinds (socket, engine, SDP, no common codec, no pending offer);
 * to_string gives the text that is shown to the person.
 */
#pragma once
// The error of every media transport operation; its display text reaches the
// person.
#include <base/error_format.h>
#include <base/io_error.h>
#include <base/tagged_union.h>

#include <string>
#include <variant>
#include <vector>

namespace transport {

struct TransportError : base::TaggedUnion<TransportError> {
    struct Io {
        base::IoError error;
    };
    struct Rtc {
        std::string text;
    };
    struct Sdp {
        std::string text;
    };
    struct NoCommonCodec {
        // apply_answer fills offered with the video codec names of our offer and supported with
        // those of the room's answer.
        std::vector<std::string> offered;
        std::vector<std::string> supported;
    };
    // Returned when apply_answer finds no pending offer, as on a second answer.
    struct NotStarted {};

    using Kind = std::variant<Io, Rtc, Sdp, NoCommonCodec, NotStarted>;
    Kind kind;

    // Lets each kind KindOf accepts convert implicitly into an error, as in
    // TransportError{NotStarted{}}.
    template <base::KindOf<TransportError> T>
    TransportError(T&& value) : kind(std::forward<T>(value)) {}  // NOLINT: converts on purpose

    static TransportError io(base::IoError error) { return {Io{std::move(error)}}; }
    static TransportError rtc(std::string text) { return {Rtc{std::move(text)}}; }
    static TransportError sdp(std::string text) { return {Sdp{std::move(text)}}; }
};

std::string to_string(const TransportError& error);
std::string debug_string(const TransportError& error);

}  // namespace transport

LUMASPIRE_FORMAT_AS_DISPLAY(transport::TransportError);
