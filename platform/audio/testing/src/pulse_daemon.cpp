/*
 * Starts a private PulseAudio server in a fresh temporary folder for tests and controls it with
 * pactl. start forks the server with its home, runtime, config and state paths all set to that
 * folder, loads a native socket there that accepts anonymous clients, and then polls `pactl info`
 * until the server answers. Every helper runs pactl through run, which points the client at that
 * same socket and cookie. The module ids printed by load-module are trimmed and can be passed back
 * to unload. The destructor ends the server, even a suspended one, and removes the folder.
 */
#include "platform/audio/testing/pulse_daemon.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "stop_process.h"

namespace platform::audio::testing {
namespace {

// Runs argv with the environment of `dir`'s server; exit status and output.
std::pair<int, std::string> run(const std::filesystem::path& dir, const std::vector<std::string>& argv) {
    // The pipe is close-on-exec, so in the child only the dup2'd stdout copy survives exec.
    // Because the parent closes its write end, read sees end of file once the child exits.
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return {-1, {}};
    pid_t pid = fork();
    if (pid < 0) return {-1, {}};
    // In the child, stdout goes into the pipe and stderr is discarded. The three variables aim
    // pactl at the socket and cookie in `dir`. If exec fails, exit status 127 reaches the caller
    // as a nonzero status.
    if (pid == 0) {
        dup2(fds[1], STDOUT_FILENO);
        int null = open("/dev/null", O_WRONLY);
        if (null >= 0) dup2(null, STDERR_FILENO);
        setenv("PULSE_SERVER", ("unix:" + (dir / "native").string()).c_str(), 1);
        setenv("PULSE_RUNTIME_PATH", dir.c_str(), 1);
        setenv("PULSE_COOKIE", (dir / "client-cookie").c_str(), 1);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    close(fds[1]);
    std::string out;
    char buf[4096];
    // Reads until end of file or an error, so all output is drained before the wait; otherwise a
    // child blocked on a full pipe would never exit.
    for (;;) {
        ssize_t n = read(fds[0], buf, sizeof buf);
        if (n <= 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    close(fds[0]);
    int status = 0;
    // Loops until the child is reaped. A child ended by a signal yields status -1.
    while (waitpid(pid, &status, 0) < 0) {
    }
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

// Strips only trailing newlines and spaces; for example, "27\n" becomes "27".
std::string trimmed(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s;
}

}  // namespace

std::expected<std::unique_ptr<PulseDaemon>, std::string> PulseDaemon::start() {
    char pattern[] = "/tmp/lumaspire-pulse-XXXXXX";
    // mkdtemp replaces the XXXXXX in place, so pattern then holds the path of the created folder.
    if (!mkdtemp(pattern)) return std::unexpected(std::string("mkdtemp failed"));
    std::filesystem::path dir = pattern;
    // Recorded before fork so the child can tell whether its parent has already gone.
    const pid_t parent = getpid();
    pid_t pid = fork();
    if (pid < 0) return std::unexpected(std::string("fork failed"));
    if (pid == 0) {
        // SIGKILL also ends a stopped server.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the parent died before prctl took effect, the death signal would never arrive, so the
        // child quits instead.
        if (getppid() != parent) _exit(127);
        // The server's output goes to a file in the folder, which log() reads back for error
        // messages.
        int log = open((dir / "daemon.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (log >= 0) {
            dup2(log, STDOUT_FILENO);
            dup2(log, STDERR_FILENO);
        }
        setpgid(0, 0);
        // Everything of the server's own in the private folder.
        setenv("HOME", dir.c_str(), 1);
        setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
        setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
        setenv("PULSE_RUNTIME_PATH", dir.c_str(), 1);
        setenv("PULSE_STATE_PATH", dir.c_str(), 1);
        // The session bus address is removed from the environment the server sees.
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
        // The socket in the folder, where clients connect without a cookie; run and server_ use
        // this same path.
        std::string socket = "module-native-protocol-unix socket=" + (dir / "native").string() + " auth-anonymous=1";
        // --daemonize=no keeps the server as this forked process, so pid_ is the server itself and
        // can be signalled and reaped. --exit-idle-time=-1 keeps it running with no clients.
        execlp("pulseaudio", "pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--disallow-exit",
               "--use-pid-file=no", "--realtime=no", "--high-priority=no", "--log-target=stderr",
               "--disable-shm=yes", "--load", socket.c_str(), nullptr);
        _exit(127);
    }
    auto daemon = std::unique_ptr<PulseDaemon>(new PulseDaemon(pid, dir));
    // Polls every 50 ms for up to 15 s. If the server exits, pid_ is set to -1 so the destructor
    // does not signal a pid that has already been reaped. On either failure, log() is read before
    // the returned value destroys the daemon and its folder.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (std::chrono::steady_clock::now() < deadline) {
        if (daemon->pactl({"info"})) return daemon;
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) {
            daemon->pid_ = -1;
            return std::unexpected("pulseaudio ended: " + daemon->log());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return std::unexpected("pulseaudio did not answer: " + daemon->log());
}

PulseDaemon::PulseDaemon(pid_t pid, std::filesystem::path dir)
    : pid_(pid), dir_(std::move(dir)), server_("unix:" + (dir_ / "native").string()) {}

// SIGCONT comes first so a server stopped by suspend can act on SIGTERM. The loop waits up to 300
// × 10 ms = 3 s, then sends SIGKILL and waits blocking.
PulseDaemon::~PulseDaemon() {
    if (pid_ > 0) {
        kill(pid_, SIGCONT);
        kill(pid_, SIGTERM);
        int status = 0;
        bool ended = false;
        for (int i = 0; i < 300 && !ended; ++i) {
            ended = waitpid(pid_, &status, WNOHANG) == pid_;
            if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (!ended) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
        }
    }
    // Removal errors are ignored.
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
}

// Returns nullopt on any nonzero status, including 127 from a failed exec or -1 from a signal;
// otherwise returns stdout.
std::optional<std::string> PulseDaemon::pactl(const std::vector<std::string>& args) const {
    std::vector<std::string> argv{"pactl"};
    argv.insert(argv.end(), args.begin(), args.end());
    auto [status, out] = run(dir_, argv);
    if (status != 0) return std::nullopt;
    return out;
}

std::optional<std::string> PulseDaemon::load_null_sink(const std::string& name, const std::string& description,
                                                       unsigned channels, unsigned rate,
                                                       const std::string& format,
                                                       const std::string& channel_map) const {
    // The description sits in single quotes inside a double-quoted property so spaces survive. For
    // example, channels 2 and rate 48000 become "channels=2" and "rate=48000". channel_map is only
    // added when it is non-empty.
    std::vector<std::string> args{"load-module", "module-null-sink", "sink_name=" + name,
                                  "sink_properties=\"device.description='" + description + "'\"",
                                  "channels=" + std::to_string(channels), "rate=" + std::to_string(rate),
                                  "format=" + format};
    if (!channel_map.empty()) args.push_back("channel_map=" + channel_map);
    auto out = pactl(args);
    if (!out) return std::nullopt;
    return trimmed(*out);
}

std::optional<std::string> PulseDaemon::load_null_sink_with(const std::string& name,
                                                            const std::string& properties) const {
    // properties is inserted verbatim inside double quotes, so any inner quoting is up to the
    // caller.
    auto out = pactl({"load-module", "module-null-sink", "sink_name=" + name, "sink_properties=\"" + properties + "\""});
    if (!out) return std::nullopt;
    return trimmed(*out);
}

std::optional<std::string> PulseDaemon::play_sine(const std::string& sink, unsigned frequency) const {
    auto out = pactl({"load-module", "module-sine", "sink=" + sink, "frequency=" + std::to_string(frequency)});
    if (!out) return std::nullopt;
    return trimmed(*out);
}

std::optional<std::vector<std::string>> PulseDaemon::play_sine_on_channel(const std::string& sink,
                                                                          const std::string& position,
                                                                          unsigned frequency) const {
    // A one-channel sink that feeds only that channel of the sink, without
    // remixing into the others; the sine plays into it.
    const std::string remap = sink + "_only_" + position;
    // For example, sink "out" with position "front-left" gives a remap sink named
    // "out_only_front-left".
    auto bridge = pactl({"load-module", "module-remap-sink", "sink_name=" + remap, "master=" + sink, "channels=1",
                         "channel_map=mono", "master_channel_map=" + position, "remix=no"});
    if (!bridge) return std::nullopt;
    auto sine = play_sine(remap, frequency);
    // If the sine fails, the remap module is unloaded so nothing is left loaded.
    if (!sine) {
        unload(trimmed(*bridge));
        return std::nullopt;
    }
    // Both module ids, sine first; the caller unloads both.
    return std::vector<std::string>{*sine, trimmed(*bridge)};
}

bool PulseDaemon::unload(const std::string& module) const { return pactl({"unload-module", module}).has_value(); }

bool PulseDaemon::set_default_sink(const std::string& name) const {
    return pactl({"set-default-sink", name}).has_value();
}

// suspend returns only once the server is actually stopped. resume just sends SIGCONT. Both are
// false when pid_ is not positive.
bool PulseDaemon::suspend() const { return stop_process(pid_); }

bool PulseDaemon::resume() const { return pid_ > 0 && kill(pid_, SIGCONT) == 0; }

// Returns the whole log as text, or an empty string if the file can't be read.
std::string PulseDaemon::log() const {
    std::ifstream in(dir_ / "daemon.log");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The client runtime path is a "client" subfolder of `folder`; the cookie path is the same file
// that run uses.
ClientFilesIn::ClientFilesIn(const std::filesystem::path& folder) {
    variables_.change("PULSE_RUNTIME_PATH", (folder / "client").string());
    variables_.change("PULSE_COOKIE", (folder / "client-cookie").string());
}

// Adds PULSE_SERVER for the daemon on top of the client files in the daemon's folder.
ServerForThisProcess::ServerForThisProcess(const PulseDaemon& daemon) : files_(daemon.folder()) {
    variables_.change("PULSE_SERVER", daemon.server());
}

}  // namespace platform::audio::testing
