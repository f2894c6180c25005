#pragma once
// Stopping a process as a hung one looks: SIGSTOP, then wait until it has
// stopped (the signal takes effect a little later than kill returns).
#include <sys/types.h>

namespace platform::audio::testing {

// False when the process can't be signalled or hasn't stopped within 5 s.
bool stop_process(pid_t pid);

}  // namespace platform::audio::testing
