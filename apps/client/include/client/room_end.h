#pragma once
// How the room's side of a session came to an end: the control thread's
// reason for ending, or the session's wait on that thread giving up. Each
// kind has its fixed text; some carry the words that complete it.
#include <string>

#include "base/error_format.h"

namespace client {

struct RoomEnd {
    enum class Kind {
        NotPaired,        // "not paired: {}", with the pairing error's text
        RoomEnded,        // the room said bye
        Refused,          // "the room refused: {}", with the room's message
        ConnectionError,  // "connection error: {}", with the frame error's text
        RoomClosed,       // the room closed the connection
        ConnectionLost,   // a write to the room failed
        Stopped,          // the session closed the link
        StoppedPairing,   // the session closed the link and the pairing outlasted its grace
        ControlGone,      // the control thread ended without a word
        NoAnswer,         // the session's wait for the room ran out
    };
    Kind kind = Kind::Stopped;
    std::string detail;  // only for the kinds whose text takes one

    friend bool operator==(const RoomEnd&, const RoomEnd&) = default;
};

// "not paired: wrong code", "the room ended the session", ...
std::string to_string(const RoomEnd& end);
// NotPaired("wrong code"), RoomEnded, ...
std::string debug_string(const RoomEnd& end);

}  // namespace client

LUMASPIRE_FORMAT_AS_DISPLAY(client::RoomEnd);
