#pragma once
// One turn of the share loop: the session deadline, the room's events, the
// window's commands, the frame step, the 1 s and 10 s work, and the one wait
// of the turn with the media thread's events.
#include <expected>
#include <optional>
#include <string>

#include "base/time.h"
#include "client/control_link.h"
#include "client/session_error.h"
#include "client/session_messages.h"
#include "media_port.h"
#include "share_state.h"

namespace client {

// A reason when the loop ends normally, none to go on, or the error.
using TurnResult = std::expected<std::optional<std::string>, SessionError>;

TurnResult loop_turn(ShareState& s, base::Instant now, MediaPort& media, ControlLink& control,
                     SessionCommandReceiver& commands, const SessionCallback& callback);

// The pieces of a turn, for the loop's own tests.
TurnResult handle_command(ShareState& s, const SessionCommand& command, base::Instant now, MediaPort& media,
                          ControlLink& control, const SessionCallback& callback);
std::expected<void, SessionError> one_second_tick(ShareState& s, base::Instant now, MediaPort& media,
                                                  const SessionCallback& callback);
std::expected<void, SessionError> ten_second_tick(ShareState& s, MediaPort& media);

}  // namespace client
