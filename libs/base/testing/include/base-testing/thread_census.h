#pragma once
// How many of this process's threads carry a given name, read from the
// kernel's list of the process's tasks.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <thread>

namespace base::testing {

inline int threads_named(const std::string& name) {
    int count = 0;
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
        std::ifstream comm(task.path() / "comm");
        std::string seen;
        // A task that ended while the list was read has no name left to read.
        if (std::getline(comm, seen) && seen == name.substr(0, 15)) ++count;
    }
    return count;
}

// Whether at most `most` threads carry the name within `within`. A joined
// thread can still be listed for a moment after the join has returned, while
// the kernel finishes with it: allow a grace shorter than what a test's thread
// that was not joined takes to end.
inline bool threads_named_at_most(const std::string& name, int most, std::chrono::milliseconds within) {
    const auto until = std::chrono::steady_clock::now() + within;
    for (;;) {
        if (threads_named(name) <= most) return true;
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

}  // namespace base::testing
