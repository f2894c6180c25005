#pragma once
// One whole sharing session, from pairing to its end, on the calling thread.
#include "client/options.h"
#include "client/session_messages.h"
#include "client/share_loop.h"

namespace client {

// Names the client, chooses the codecs to offer, starts the "control"
// thread, waits for the room to pair, runs the share loop and says goodbye.
// Returns "stopped", "time's up" or the room's own reason for a normal end.
SessionResult run_session(const Options& options, SessionCommandReceiver& commands, const SessionCallback& callback,
                          const SessionBounds& bounds = {});

}  // namespace client
