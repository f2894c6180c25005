/*
 * Sets SIGPIPE to ignored for the whole process, so broken writes return EPIPE instead.
 */
#include <signal.h>

#include "platform/signals/broken_pipe.h"

namespace platform::signals {

void ignore_broken_pipes() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    (void)sigaction(SIGPIPE, &ignore, nullptr);
}

}  // namespace platform::signals
