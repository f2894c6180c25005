#pragma once
// A helper program started for one test and stopped at its end.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace platform::power::testing_support {

class ChildProcess {
public:
    // Runs argv with `keep_fd` left open in the child (-1: none); standard
    // output and error go to /dev/null.
    ChildProcess(std::vector<std::string> argv, int keep_fd = -1) {
        pid_ = fork();
        if (pid_ == 0) {
            std::vector<char*> args;
            for (auto& a : argv) args.push_back(a.data());
            args.push_back(nullptr);
            const int null_fd = open("/dev/null", O_RDWR);
            dup2(null_fd, 1);
            dup2(null_fd, 2);
            for (int fd = 3; fd < 1024; ++fd) {
                if (fd != keep_fd) ::close(fd);
            }
            execvp(args[0], args.data());
            _exit(127);
        }
    }
    ~ChildProcess() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool started() const { return pid_ > 0; }

private:
    pid_t pid_ = -1;
};

}  // namespace platform::power::testing_support
