/*
 * Forks a child that drops to nobody when root, runs the body and writes its answer into a pipe.
 * The parent reads that pipe until end of file or the deadline, kills the child on a timeout,
 * reaps it, and adds a note when it timed out or ended abnormally.
 */
#include "platform/files/testing/ordinary_user.h"

#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace platform::files::testing {
namespace {

std::string become_nobody() {
    if (::geteuid() != 0) return "";
    const passwd* nobody = ::getpwnam("nobody");
    // Groups are dropped and the group set before the user, since after setuid the process may no
    // longer change either.
    if (!nobody || ::setgroups(0, nullptr) != 0 || ::setgid(nobody->pw_gid) != 0 || ::setuid(nobody->pw_uid) != 0)
        return "can't become nobody";
    return "";
}

}  // namespace

std::string as_ordinary_user(const std::function<std::string()>& body, std::chrono::milliseconds bound) {
    int fds[2];
    if (::pipe(fds) != 0) return "no pipe";
    const pid_t child = ::fork();
    if (child < 0) return "no child process";
    if (child == 0) {
        ::close(fds[0]);
        std::string answer = become_nobody();
        // A failure to drop root becomes the answer and the body never runs.
        if (answer.empty()) answer = body();
        (void)!::write(fds[1], answer.data(), answer.size());
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string answer;
    const auto deadline = std::chrono::steady_clock::now() + bound;
    bool timed_out = false;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd ready{fds[0], POLLIN, 0};
        // With no time left poll is skipped, and 0 counts as a timeout.
        const int polled = left.count() > 0 ? ::poll(&ready, 1, static_cast<int>(left.count())) : 0;
        if (polled < 0 && errno == EINTR) continue;
        if (polled == 0) {
            timed_out = true;
            break;
        }
        char chunk[512];
        const ssize_t got = ::read(fds[0], chunk, sizeof chunk);
        // Zero comes only once every write end is closed, which is why the parent closed its own
        // copy before reading.
        if (got <= 0) break;
        answer.append(chunk, static_cast<size_t>(got));
    }
    ::close(fds[0]);
    // Killing first keeps the wait below from blocking on a child still running.
    if (timed_out) ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (timed_out)
        answer += "still running after " + std::to_string(bound.count()) + " ms";
    else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        answer += " (the child did not end normally)";
    return answer;
}

}  // namespace platform::files::testing
