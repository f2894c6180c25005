/*
 * Turns a RoomEnd into text for the window and for logs. to_string gives the kind's text, and
 * debug_string gives the kind's name. Both add the detail only for the kinds that carry one.
 */
#include "client/room_end.h"

#include <fmt/format.h>

#include "base/enum_names.h"

namespace client {
namespace {

using Kind = RoomEnd::Kind;

// The text of each kind; a kind with a detail has the text it goes behind.
constexpr auto kNames = base::enum_names<Kind>(
    {
        {Kind::NotPaired, "NotPaired", "not paired: "},
        {Kind::RoomEnded, "RoomEnded", "the room ended the session"},
        {Kind::Refused, "Refused", "the room refused: "},
        {Kind::ConnectionError, "ConnectionError", "connection error: "},
        {Kind::RoomClosed, "RoomClosed", "the room closed the connection"},
        {Kind::ConnectionLost, "ConnectionLost", "connection lost"},
        {Kind::Stopped, "Stopped", "stopped"},
        {Kind::StoppedPairing, "StoppedPairing", "stopped before the room answered"},
        {Kind::ControlGone, "ControlGone", "the connection to the room closed"},
        {Kind::NoAnswer, "NoAnswer", "the room didn't answer in time"},
    },
    "Stopped", "stopped");

// This must match the table entries whose text ends in ": ". Those are the only ones the detail is
// appended to.
bool has_detail(Kind kind) {
    return kind == Kind::NotPaired || kind == Kind::Refused || kind == Kind::ConnectionError;
}

}  // namespace

std::string to_string(const RoomEnd& end) {
    std::string text(kNames.text(end.kind));
    // For example, Refused with detail "busy" gives "the room refused: busy".
    if (has_detail(end.kind)) text += end.detail;
    return text;
}

std::string debug_string(const RoomEnd& end) {
    // The same end gives Refused("busy"), since {:?} quotes and escapes the detail.
    if (has_detail(end.kind)) return fmt::format("{}({:?})", kNames.name(end.kind), end.detail);
    return std::string(kNames.name(end.kind));
}

}  // namespace client
