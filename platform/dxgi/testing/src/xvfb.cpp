/*
 * Runs an Xvfb server as a child process for tests that need an X display. start reads the display
 * number from the server through -displayfd and gives up after fifteen seconds, killing the server
 * if it printed no number. stop asks the server to end with SIGTERM, waits up to two seconds, then
 * kills it. run starts a command on the display with input on its standard input, and fill_rect
 * and set_xft_dpi use the display directly through Xlib or through xrdb.
 */
#include "platform/dxgi/testing/xvfb.h"
#include "process_cpu_time.h"

#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

namespace platform::dxgi::testing {
namespace {

extern "C" char** environ;

constexpr int kStartTimeoutMs = 15000;

// Only returns through _exit(127) when exec fails, which run reports as that exit status.
[[noreturn]] void exec_or_die(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
}

// Standard input is left alone, so run's redirect of it survives.
void quiet_stdio() {
    int null = open("/dev/null", O_RDWR);
    if (null >= 0) {
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        close(null);
    }
}

// Swallows X errors so that a failed request inside fill_rect does not end the test process.
int ignore_x_error(Display*, XErrorEvent*) { return 0; }

}  // namespace

std::expected<std::unique_ptr<Xvfb>, std::string> Xvfb::start(Options options) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(std::string("pipe: ") + std::strerror(errno));
    const std::string screen = std::to_string(options.width) + "x" + std::to_string(options.height) + "x" +
                               std::to_string(options.depth);
    pid_t pid = fork();
    if (pid < 0) return std::unexpected(std::string("fork: ") + std::strerror(errno));
    if (pid == 0) {
        // The write end must survive exec: the server writes its number there.
        int fd = dup(fds[1]);
        quiet_stdio();
        // A process group of its own.
        setpgid(0, 0);
        exec_or_die({"Xvfb", "-displayfd", std::to_string(fd), "-noreset", "-nolisten", "tcp", "-screen", "0",
                     screen});
    }
    close(fds[1]);
    std::string number;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartTimeoutMs);
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd p{fds[0], POLLIN, 0};
        // Gives up on a timeout or poll error; an empty number then means failure.
        if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
        char c;
        ssize_t n = read(fds[0], &c, 1);
        // The number ends at the newline, or at end of input if the server exits; e.g. "1\n" gives
        // display ":1".
        if (n <= 0 || c == '\n') break;
        number += c;
    }
    close(fds[0]);
    if (number.empty()) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        return std::unexpected(std::string("Xvfb did not start"));
    }
    return std::unique_ptr<Xvfb>(new Xvfb(pid, ":" + number));
}

Xvfb::~Xvfb() { stop(); }

void Xvfb::stop() {
    if (!running_) return;
    running_ = false;
    kill(pid_, SIGTERM);
    int status = 0;
    // Up to 200 checks, 10 ms apart, give the server about two seconds to exit before SIGKILL.
    for (int i = 0; i < 200; ++i) {
        if (waitpid(pid_, &status, WNOHANG) == pid_) return;
        usleep(10000);
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, &status, 0);
}

// Returns the command's exit status, 127 if it could not be executed, and -1 if the pipe or fork
// fails or the command is ended by a signal.
int Xvfb::run(const std::vector<std::string>& argv, const std::string& input) const {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return -1;
    pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        dup2(fds[0], STDIN_FILENO);
        quiet_stdio();
        setenv("DISPLAY", display_.c_str(), 1);
        exec_or_die(argv);
    }
    close(fds[0]);
    // A command that exits without reading all its input makes write fail instead of killing this
    // process; SIGPIPE stays ignored for the whole process afterwards.
    signal(SIGPIPE, SIG_IGN);
    const char* p = input.data();
    size_t left = input.size();
    while (left > 0) {
        ssize_t n = write(fds[1], p, left);
        if (n <= 0) break;
        p += n;
        left -= static_cast<size_t>(n);
    }
    close(fds[1]);
    int status = 0;
    // Retries when a signal interrupts the wait, so the child is always reaped.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool Xvfb::fill_rect(int x, int y, uint32_t width, uint32_t height, uint32_t rgb) const {
    Display* display = XOpenDisplay(display_.c_str());
    if (display == nullptr) return false;
    auto old = XSetErrorHandler(ignore_x_error);
    Window root = DefaultRootWindow(display);
    GC gc = XCreateGC(display, root, 0, nullptr);
    // IncludeInferiors draws over any windows on top of the root window, not just the uncovered
    // root.
    XSetSubwindowMode(display, gc, IncludeInferiors);
    XSetForeground(display, gc, rgb);
    XFillRectangle(display, root, gc, x, y, width, height);
    XFreeGC(display, gc);
    // XSync waits until the server has handled the fill, so the rectangle is on screen when this
    // returns.
    XSync(display, False);
    XCloseDisplay(display);
    XSetErrorHandler(old);
    return true;
}

std::chrono::microseconds Xvfb::cpu_time() const { return process_cpu_time(pid_); }

bool Xvfb::set_xft_dpi(uint32_t dpi) const {
    // -nocpp loads the line as written, without running the C preprocessor over it.
    return run({"xrdb", "-merge", "-nocpp"}, "Xft.dpi: " + std::to_string(dpi) + "\n") == 0;
}

}  // namespace platform::dxgi::testing
