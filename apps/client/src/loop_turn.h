#pragma once
// One turn of the share loop: the session deadline, the room's events, the
// window's commands, the frame step, the 1 s and 10 s work. The turn decides
// and never waits: it tells its driver when it wants the next turn, and the
// driver hands it the media thread's events of the wait in between.
#include <expected>
#include <optional>
#include <string>
#include <variant>

#include "base/time.h"
#include "client/control_link.h"
#include "client/session_error.h"
#include "client/session_messages.h"
#include "media_port.h"
#include "share_state.h"

namespace client {

// A reason when the loop ends normally, none to go on, or the error.
using TurnResult = std::expected<std::optional<std::string>, SessionError>;

// How a turn ends: the loop's end with its reason, or the instant at which
// the loop wants its next turn (the earliest of the next frame, the two ticks
// and the session deadline).
using TurnEnd = std::variant<std::string, base::Instant>;
using TurnOutcome = std::expected<TurnEnd, SessionError>;

TurnOutcome loop_turn(ShareState& s, base::Instant now, MediaPort& media, ControlLink& control,
                      SessionCommandReceiver& commands, const SessionCallback& callback);

// The transport events the driver's wait gathered in `s.events`, in order;
// the list is emptied for the next wait.
void handle_transport_events(ShareState& s);

// The pieces of a turn, for the loop's own tests.
TurnResult handle_command(ShareState& s, const SessionCommand& command, base::Instant now, MediaPort& media,
                          ControlLink& control, const SessionCallback& callback);
std::expected<void, SessionError> one_second_tick(ShareState& s, base::Instant now, MediaPort& media,
                                                  const SessionCallback& callback);
std::expected<void, SessionError> ten_second_tick(ShareState& s, MediaPort& media);

}  // namespace client
