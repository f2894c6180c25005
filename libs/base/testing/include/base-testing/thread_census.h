#pragma once
// How many of this process's threads carry a given name, read from the
// kernel's list of the process's tasks: a thread that has been joined, or has
// otherwise ended, is no longer there.
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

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

}  // namespace base::testing
