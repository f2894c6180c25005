#pragma once
// The control client's error: one variant per way that reaching the room,
// securing the connection, pairing or writing to the room can fail. Each
// displays as the text the person reads (behind "not paired: ").
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/error_format.h"
#include "base/io_error.h"
#include "base/tagged_union.h"
#include "base/video_codec.h"
#include "protocol/message.h"

namespace control {

struct ControlError : base::TaggedUnion<ControlError> {
    struct Unreachable {
        base::IoError error;
    };
    struct TlsFailed {
        std::string text;
    };
    struct InUse {};
    struct BadCode {
        std::optional<std::uint64_t> wait;  // seconds
    };
    struct TooManyTries {
        std::uint64_t wait = 60;  // seconds
    };
    // The room's own words. Until pairing has succeeded the room is unproven,
    // so its message is shown as plain text and never interpreted.
    struct Refused {
        std::string message;
        protocol::ErrorCode code = protocol::ErrorCode::Other;
    };
    struct Unproven {};
    struct NoCommonFormat {
        std::vector<base::VideoCodec> ours;
        std::vector<base::VideoCodec> theirs;
    };
    struct Protocol {
        std::string text;
    };
    struct NoAnswer {};

    using Kind = std::variant<Unreachable, TlsFailed, InUse, BadCode, TooManyTries, Refused, Unproven, NoCommonFormat,
                              Protocol, NoAnswer>;
    Kind kind;

    template <base::KindOf<ControlError> T>
    ControlError(T&& value) : kind(std::forward<T>(value)) {}  // NOLINT: converts on purpose

};

// The failed write's error: Unreachable with a broken-pipe I/O error.
ControlError broken_pipe();

std::string to_string(const ControlError& error);
// Unreachable(Custom { kind: BrokenPipe, error: "broken pipe" }), BadCode { wait: Some(30) }, ...
std::string debug_string(const ControlError& error);

// Turns a reply the pairing did not want into its error: busy, pake_fail
// (wrong_code or locked_out, 60 s when the room names no wait), error, and
// "unexpected {:?}" for anything else.
ControlError reply_error(protocol::Message message);

}  // namespace control

LUMASPIRE_FORMAT_AS_DISPLAY(control::ControlError);
