/*
 * Stops a process with SIGSTOP and returns only once /proc reports it stopped, checking up to 5000
 * times 1 ms apart. The state is found after the last ')' because the command name may itself hold
 * parentheses or spaces; for example, in "42 (a) b) T ..." the state is the 'T' two characters
 * after the final ')'.
 */
#include "stop_process.h"

#include <signal.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

namespace platform::audio::testing {

bool stop_process(pid_t pid) {
    if (pid <= 0 || kill(pid, SIGSTOP) != 0) return false;
    // The third field of /proc/<pid>/stat is the process state; T once stopped.
    const std::string stat = "/proc/" + std::to_string(pid) + "/stat";
    for (int i = 0; i < 5000; ++i) {
        std::ifstream in(stat);
        std::string line;
        std::getline(in, line);
        const auto paren = line.rfind(')');
        if (paren != std::string::npos && paren + 2 < line.size() && line[paren + 2] == 'T') return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

}  // namespace platform::audio::testing
