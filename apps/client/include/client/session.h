#pragma once
// One whole sharing session, from pairing to its end, on the calling thread.
#include <optional>

#include "client/control_link.h"
#include "client/options.h"
#include "client/session_messages.h"
#include "client/share_loop.h"

namespace client {

// Names the client, chooses the codecs to offer, starts the "control"
// thread, waits for the room to pair, runs the share loop and says goodbye.
// Returns "stopped", "time's up" or the room's own reason for a normal end.
// The control thread is never waited for beyond the goodbye's drain: the
// link is dropped on return, or, when `left_link` is given, left there
// without its command end (the thread closes by itself) for a caller that
// gives a goodbye still under way its time with wait_for_control_end before
// the process ends.
SessionResult run_session(const Options& options, SessionCommandReceiver& commands, const SessionCallback& callback,
                          const SessionBounds& bounds = {}, std::optional<ControlLink>* left_link = nullptr);

}  // namespace client
