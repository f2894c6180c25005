#pragma once

namespace platform::signals {

// A write to a pipe or socket whose other end has gone fails with an error
// instead of ending the process. The display server, the sound server or
// the session bus may go away at any moment, between a library's read and
// its write: that is a lost session to re-open, never the end of a share.
// Called once at the start of every program that shares, before its threads.
// Windows has no such signal: there it does nothing.
void ignore_broken_pipes();

}  // namespace platform::signals
