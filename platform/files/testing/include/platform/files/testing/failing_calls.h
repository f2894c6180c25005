#pragma once
// System calls that fail on the calling thread only (a seccomp filter), so a
// test can meet a full disk, or watch what a write leaves behind when it
// can't rename, remove or change the mode of a file, while the rest of the
// process (the test's own checks and clean-up) goes on as before.
#include <initializer_list>

namespace platform::files::testing {

enum class Calls {
    Writes,       // write, pwrite, writev and fallocate: a full disk
    ModeChanges,  // chmod and its relatives
    Renames,      // rename and its relatives
    Removals,     // unlink and unlinkat
};

// From now on, the calling thread's calls of these kinds fail with `error`
// (an errno value) and change nothing. Threads it starts later inherit it.
// False when the kernel refused the filter.
[[nodiscard]] bool fail_on_this_thread(std::initializer_list<Calls> calls, int error);

}  // namespace platform::files::testing
