#pragma once
// The session's end of the link to the "control" thread, and its two waits
// on it. Both run on the "share" thread.
#include <chrono>
#include <expected>
#include <string>
#include <variant>

#include "base/channel.h"
#include "base/time.h"
#include "client/control_messages.h"
#include "client/room_end.h"
#include "client/session_messages.h"

namespace client {

struct ControlLink {
    base::Sender<ControlCommand> commands;  // never blocks; fails once the thread has ended
    base::Receiver<ControlEvent> events;    // disconnected once the thread has ended
};

// The window asked to stop while the session waited for the room.
struct StopRequested {
    friend bool operator==(const StopRequested&, const StopRequested&) = default;
};

using RoomWait = std::variant<ControlEvent, StopRequested>;

// The next event from the control thread, or Stop from the window, within
// `timeout`. Other window commands are dropped meanwhile. Errors: ControlGone
// when the control thread has ended, NoAnswer when the time is up. A ready
// event or Stop wins over an expired deadline.
[[nodiscard]] std::expected<RoomWait, RoomEnd> wait_for_room(ControlLink& link, SessionCommandReceiver& commands,
                                                   base::Duration timeout,
                                                   base::Duration poll = std::chrono::milliseconds(100));

// Asks the control thread to close (bye, then the connection) and drains its
// events until its Ended, a quiet spell, a closed channel or the bound,
// whichever comes first. Never joins the thread.
void close_control(ControlLink& link, base::Duration bound = std::chrono::seconds(1),
                   base::Duration quiet = std::chrono::milliseconds(50));

}  // namespace client
