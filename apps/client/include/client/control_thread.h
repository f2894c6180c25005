#pragma once
// The "control" thread: pairs with the room, then turns the session's
// commands into room messages and the room's messages into events, with a
// heartbeat, until it sends its one Ended event and ends.
#include <chrono>
#include <string>

#include "base/time.h"
#include "client/control_link.h"
#include "control/connect_and_pair.h"
#include "protocol/hello_info.h"

namespace client {

struct ControlThreadOptions {
    base::Duration heartbeat = std::chrono::seconds(2);
    // A Close (or the session's command end gone) while pairing gives the
    // pairing this much more to finish, so that the room hears bye; a room
    // still holding its answer then is left, and sees the connection close.
    base::Duration stop_grace = std::chrono::seconds(1);
    // The 30 s bound on pairing lives in here, with the connection's bounds.
    control::PairingOptions pairing;
};

// Starts the thread "control" and returns the session's end of the link,
// which holds the thread. A thread that cannot be started ends the calling
// thread.
ControlLink spawn_control_thread(std::string room, std::string code, protocol::HelloInfo hello,
                                 ControlThreadOptions options = {});

}  // namespace client
