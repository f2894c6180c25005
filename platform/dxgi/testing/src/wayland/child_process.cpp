/*
 * Starts the test desktop's programs with fork and exec. Each child is the leader of its own
 * process group, its output goes to a log file or to pipes, and it can run in a user namespace of
 * its own or as another user. running, stop and kill_now signal the whole group through the
 * negative pid, reap the leader, then reset drops the pid and the pipe ends. write_line and
 * read_line exchange lines over the pipes, and pending_ keeps bytes read past the last newline.
 * Assigning over a ChildProcess stops the program it held first.
 */
#include "wayland/child_process.h"
#include "../process_cpu_time.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sched.h>
#include <sys/prctl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>
#include <utility>

namespace platform::dxgi::testing::wayland {

std::pair<uid_t, gid_t> unprivileged_user() {
    // Falls back to 65534 when the user database has no "nobody".
    if (const passwd* nobody = getpwnam("nobody")) return {nobody->pw_uid, nobody->pw_gid};
    return {65534, 65534};
}

bool uid_mapped(uid_t uid) {
    std::ifstream map("/proc/self/uid_map");
    unsigned long inside = 0, outside = 0, count = 0;
    while (map >> inside >> outside >> count) {
        // Each line of the map is "inside outside count". With "0 1000 1", uid 0 matches and uid 5
        // does not, since 5 - 0 is not below 1.
        if (uid >= inside && uid - inside < count) return true;
    }
    return false;
}

namespace {

bool write_proc(const char* path, const std::string& text) {
    int fd = open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    // All the text must go in one write; a short write counts as failure.
    const bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(fd);
    return ok;
}

// Makes the caller `uid` (and gid) in a new user namespace of its own.
bool enter_user_namespace(uid_t uid) {
    // These are read before unshare because inside the new namespace, until the maps are written,
    // the ids read as the overflow ids.
    const uid_t outer_uid = geteuid();
    const gid_t outer_gid = getegid();
    if (unshare(CLONE_NEWUSER) != 0) return false;
    // setgroups must be "deny" before gid_map may be written without privilege. Each map has one
    // line, giving the outer id the number `uid` inside.
    return write_proc("/proc/self/setgroups", "deny") &&
           write_proc("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(outer_uid) + " 1") &&
           write_proc("/proc/self/gid_map", std::to_string(uid) + " " + std::to_string(outer_gid) + " 1");
}

}  // namespace

std::expected<ChildProcess, std::string> ChildProcess::spawn(Spec spec) {
    int log = open(spec.log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (log < 0) return std::unexpected("can't open " + spec.log_path + ": " + std::strerror(errno));
    int in[2] = {-1, -1}, out[2] = {-1, -1};
    // Both pipes are close-on-exec. dup2's copies onto 0 and 1 are not, so only those survive exec
    // in the child.
    if (spec.pipes && (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0)) {
        close(log);
        return std::unexpected(std::string("pipe: ") + std::strerror(errno));
    }
    // The pointers point into spec's strings, which stay alive in the child up to execvpe.
    std::vector<char*> argv, envp;
    for (auto& a : spec.argv) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : spec.environment) envp.push_back(e.data());
    envp.push_back(nullptr);

    // Kept for the check after prctl in the child.
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid < 0) return std::unexpected(std::string("fork: ") + std::strerror(errno));
    if (pid == 0) {
        // As leader of its own group, the child and any helpers it starts can be killed together
        // through -pid.
        setpgid(0, 0);
        // The test program may ignore SIGPIPE; the desktop's programs expect
        // the default.
        signal(SIGPIPE, SIG_DFL);
        int null = open("/dev/null", O_RDONLY);
        dup2(spec.pipes ? in[0] : null, STDIN_FILENO);
        dup2(spec.pipes ? out[1] : log, STDOUT_FILENO);
        dup2(log, STDERR_FILENO);
        // The namespace is entered before any change of user.
        if (spec.namespace_uid && !enter_user_namespace(*spec.namespace_uid)) {
            dprintf(log, "%s: can't make a user namespace: %s\n", spec.name.c_str(), std::strerror(errno));
            _exit(126);
        }
        if (spec.user) {
            // Supplementary groups go first, then the gid, then the uid. After setuid the process
            // could no longer change its group.
            if (setgroups(0, nullptr) != 0 || setgid(spec.user->second) != 0 || setuid(spec.user->first) != 0) {
                dprintf(log, "%s: can't become uid %u\n", spec.name.c_str(), unsigned(spec.user->first));
                _exit(126);
            }
        }
        // A test that dies takes its desktop with it (set after the change
        // of user, which clears it).
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the parent died before prctl, the death signal will never come, so the child gives up
        // here.
        if (getppid() != parent) _exit(126);
        execvpe(argv[0], argv.data(), envp.data());
        dprintf(log, "%s: can't run %s: %s\n", spec.name.c_str(), argv[0], std::strerror(errno));
        // 126 marks a failure to set up and 127 a failure to exec, as shells do.
        _exit(127);
    }
    // Also from here, so that a kill of the group can't come before the
    // child has made it.
    setpgid(pid, pid);
    close(log);
    ChildProcess child;
    child.name_ = spec.name;
    child.pid_ = pid;
    if (spec.pipes) {
        // The parent closes the child's ends, so the pipes report end of file or hang-up once the
        // child is gone.
        close(in[0]);
        close(out[1]);
        child.stdin_fd_ = in[1];
        child.stdout_fd_ = out[0];
    }
    return child;
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept { *this = std::move(other); }

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    if (this == &other) return *this;
    // Whatever this object ran is stopped first, so its group is not left behind.
    stop();
    name_ = std::move(other.name_);
    pid_ = std::exchange(other.pid_, -1);
    stdin_fd_ = std::exchange(other.stdin_fd_, -1);
    stdout_fd_ = std::exchange(other.stdout_fd_, -1);
    pending_ = std::move(other.pending_);
    return *this;
}

ChildProcess::~ChildProcess() { stop(); }

void ChildProcess::reset() {
    if (stdin_fd_ >= 0) close(stdin_fd_);
    if (stdout_fd_ >= 0) close(stdout_fd_);
    stdin_fd_ = stdout_fd_ = -1;
    pid_ = -1;
}

bool ChildProcess::running() {
    if (pid_ <= 0) return false;
    int status = 0;
    // 0 means still running. A pid or -1 (such as ECHILD) both count as ended, and the first reaps
    // the child.
    const pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == 0) return true;
    // Ended (or not ours any more): whatever is left of its group goes too.
    kill(-pid_, SIGKILL);
    reset();
    return false;
}

void ChildProcess::stop(std::chrono::milliseconds grace) {
    if (pid_ <= 0) return;
    // Input is closed first, so a program that ends at end of input can finish on its own.
    close_input();
    kill(-pid_, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + grace;
    int status = 0;
    while (waitpid(pid_, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() >= deadline) {
            kill(-pid_, SIGKILL);
            waitpid(pid_, &status, 0);
            break;
        }
        // With the default grace of 3000 ms, that is about 600 checks before SIGKILL.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Helpers the program started in its group and left behind.
    kill(-pid_, SIGKILL);
    reset();
}

void ChildProcess::kill_now() {
    if (pid_ <= 0) return;
    kill(-pid_, SIGKILL);
    int status = 0;
    // Retries only when a signal interrupts the wait.
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    reset();
}

// After reset pid_ is -1, and process_cpu_time gives zero for it.
std::chrono::microseconds ChildProcess::cpu_time() const { return process_cpu_time(pid_); }

bool ChildProcess::write_line(const std::string& line) {
    if (stdin_fd_ < 0) return false;
    const std::string text = line + "\n";
    size_t done = 0;
    while (done < text.size()) {
        // MSG_NOSIGNAL has no pipe equivalent: a gone reader is EPIPE here
        // only where the test program ignores SIGPIPE, so check first.
        pollfd p{stdin_fd_, POLLOUT, 0};
        // Blocks with no timeout until the pipe is writable or the reader is gone.
        if (poll(&p, 1, -1) < 0 && errno != EINTR) return false;
        if (p.revents & (POLLERR | POLLHUP)) return false;
        const ssize_t n = write(stdin_fd_, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

std::optional<std::string> ChildProcess::read_line(std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        // A whole line already buffered is returned without touching the pipe.
        const size_t end = pending_.find('\n');
        if (end != std::string::npos) {
            std::string line = pending_.substr(0, end);
            pending_.erase(0, end + 1);
            return line;
        }
        if (stdout_fd_ < 0) return std::nullopt;
        // The remaining time is recomputed each turn and truncated to milliseconds, so under 1 ms
        // left counts as expired. A partial line stays in pending_.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::nullopt;
        pollfd p{stdout_fd_, POLLIN, 0};
        const int r = poll(&p, 1, static_cast<int>(left.count()));
        if (r < 0 && errno == EINTR) continue;
        // A poll error or a timeout both end the wait with no line.
        if (r <= 0) return std::nullopt;
        char chunk[512];
        const ssize_t n = read(stdout_fd_, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::nullopt;
        pending_.append(chunk, static_cast<size_t>(n));
    }
}

void ChildProcess::close_input() {
    if (stdin_fd_ >= 0) close(stdin_fd_);
    stdin_fd_ = -1;
}

}  // namespace platform::dxgi::testing::wayland
