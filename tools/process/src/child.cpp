/*
 * Starts programs with fork and execvp, either run to their end or held as a Child with optional
 * pipes to standard input and from standard output and an optional log file. A Child runs in a
 * process group of its own and is killed if the parent dies; wait, interrupt and stop reap it and
 * then kill its group, and the destructor calls stop.
 */
#include "process/child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>

namespace process {

using namespace std::chrono_literals;

namespace {

// The pointers point into argv's strings, so argv must outlive the result; the trailing null ends
// the list for execvp.
std::vector<char*> c_argv(const std::vector<std::string>& argv) {
    std::vector<char*> result;
    for (const auto& a : argv) result.push_back(const_cast<char*>(a.c_str()));
    result.push_back(nullptr);
    return result;
}

// A child killed by SIGKILL (9) gives 137; a normal exit gives its own code.
int exit_status(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status); }

void close_fd(int& fd) {
    if (fd >= 0) close(fd);
    fd = -1;
}

}  // namespace

// The command shares this process's standard streams; 127 means execvp failed in the child, -1
// that fork failed, and an interrupted wait is retried.
int run_command(const std::vector<std::string>& argv) {
    auto args = c_argv(argv);
    pid_t pid = fork();
    if (pid == 0) {
        execvp(args[0], args.data());
        _exit(127);
    }
    if (pid < 0) return -1;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return exit_status(status);
}

Child::Child(const std::vector<std::string>& argv, bool capture_stdout, const std::filesystem::path& log_file)
    : Child(argv, ChildOptions{.pipe_stdin = false, .pipe_stdout = capture_stdout, .log_file = log_file}) {}

Child::Child(const std::vector<std::string>& argv, ChildOptions options) {
    int in_fds[2] = {-1, -1};
    int out_fds[2] = {-1, -1};
    // O_CLOEXEC keeps the parent's pipe ends out of other programs; the dup2 copies on 0 and 1
    // drop the flag, so the child's ends survive its exec.
    if (options.pipe_stdin && pipe2(in_fds, O_CLOEXEC) != 0) return;
    if (options.pipe_stdout && pipe2(out_fds, O_CLOEXEC) != 0) {
        close_fd(in_fds[0]);
        close_fd(in_fds[1]);
        return;
    }
    pid_t parent = getpid();
    // Everything the child needs is made before fork: other threads may hold
    // the allocator's lock at that moment.
    auto args = c_argv(argv);
    std::string log_path = options.log_file.string();
    pid_ = fork();
    if (pid_ == 0) {
        setpgid(0, 0);
        prctl(PR_SET_PDEATHSIG, SIGKILL);  // never outlive the parent
        // A parent that died before prctl would never send the death signal; the parent's pid no
        // longer matches then.
        if (getppid() != parent) _exit(1);
        signal(SIGPIPE, SIG_DFL);
        if (options.pipe_stdin) dup2(in_fds[0], 0);
        if (options.pipe_stdout) dup2(out_fds[1], 1);
        if (!log_path.empty()) {
            int log = open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (log >= 0) {
                if (!options.pipe_stdout) dup2(log, 1);
                dup2(log, 2);
            }
        }
        execvp(args[0], args.data());
        _exit(127);
    }
    if (pid_ > 0) setpgid(pid_, pid_);  // either side may win the race
    // Closing the child's ends here lets a read see the end of output once the child closes its
    // copy.
    close_fd(in_fds[0]);
    close_fd(out_fds[1]);
    stdin_fd_ = in_fds[1];
    stdout_fd_ = out_fds[0];
    if (pid_ < 0) {
        close_fd(stdin_fd_);
        close_fd(stdout_fd_);
    }
}

Child::~Child() { stop(); }

// A partial write continues from where it stopped; any failure closes standard input so later
// writes return false at once.
bool Child::write(std::string_view text) {
    while (!text.empty()) {
        if (stdin_fd_ < 0) return false;
        ssize_t n = ::write(stdin_fd_, text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            close_fd(stdin_fd_);
            return false;
        }
        text.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

void Child::close_stdin() { close_fd(stdin_fd_); }

// Runs once the leader has been reaped; pid_ = -1 makes started() false and later wait, interrupt
// and stop calls do nothing to it.
void Child::reap_group() {
    // Whatever the child started and left behind goes with it.
    kill(-pid_, SIGKILL);
    pid_ = -1;
}

std::optional<int> Child::wait(std::chrono::milliseconds timeout) {
    if (pid_ <= 0) return std::nullopt;
    int status = 0;
    // Polls every 10 ms without blocking; a zero timeout checks once.
    for (auto end = std::chrono::steady_clock::now() + timeout;;) {
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            reap_group();
            return exit_status(status);
        }
        if (std::chrono::steady_clock::now() >= end) return std::nullopt;
        std::this_thread::sleep_for(10ms);
    }
}

std::optional<int> Child::interrupt(std::chrono::milliseconds timeout) {
    if (pid_ <= 0) return std::nullopt;
    // SIGINT goes to the leader only; the rest of the group is killed once it exits.
    kill(pid_, SIGINT);
    return wait(timeout);
}

void Child::stop() {
    if (pid_ > 0) {
        kill(-pid_, SIGTERM);
        kill(pid_, SIGTERM);
        // If the child ends within 2 s, wait has already reaped it and killed the group.
        if (!wait(2s)) {
            kill(-pid_, SIGKILL);
            kill(pid_, SIGKILL);
            int status = 0;
            waitpid(pid_, &status, 0);
            pid_ = -1;
        }
    }
    close_fd(stdin_fd_);
    close_fd(stdout_fd_);
}

std::optional<std::string> Child::read_line(std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // Lines already buffered are returned first, even after the output has ended.
        if (auto newline = buffered_.find('\n'); newline != std::string::npos) {
            std::string line = buffered_.substr(0, newline);
            buffered_.erase(0, newline + 1);
            return line;
        }
        if (stdout_fd_ < 0) return std::nullopt;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd p{stdout_fd_, POLLIN, 0};
        // Waits only for the time left, never a negative one, which poll would take as no limit at
        // all.
        int ready = ::poll(&p, 1, static_cast<int>(std::max<long>(left.count(), 0)));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return std::nullopt;
        char chunk[65536];
        ssize_t n = read(stdout_fd_, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            output_ended_ = true;
            close_fd(stdout_fd_);
            return std::nullopt;
        }
        buffered_.append(chunk, static_cast<size_t>(n));
    }
}

}  // namespace process
