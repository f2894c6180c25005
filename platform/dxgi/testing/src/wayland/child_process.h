#pragma once
// One program of the test desktop: started in a process group of its own,
// its output appended to a log file, stopped (the whole group) when the
// object goes.
#include <sys/types.h>

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace platform::dxgi::testing::wayland {

class ChildProcess {
public:
    struct Spec {
        std::string name;
        std::vector<std::string> argv;
        std::vector<std::string> environment;  // "NAME=value", the whole environment
        std::string log_path;
        // Set: the program runs as this user and group, with no others.
        std::optional<std::pair<uid_t, gid_t>> user;
        // Pipes to the program's standard input and from its standard output.
        bool pipes = false;
    };

    [[nodiscard]] static std::expected<ChildProcess, std::string> spawn(Spec spec);
    ChildProcess() = default;
    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) noexcept;
    ~ChildProcess();

    const std::string& name() const { return name_; }
    pid_t pid() const { return pid_; }
    bool started() const { return pid_ > 0; }
    // False once the program has ended (it is then reaped).
    bool running();

    // SIGTERM to the group, SIGKILL after `grace`, then reaped.
    void stop(std::chrono::milliseconds grace = std::chrono::milliseconds(3000));
    // SIGKILL to the group now, as a crash would end it; reaped.
    void kill_now();

    std::chrono::microseconds cpu_time() const;

    // With pipes: writes a line; reads one (without its '\n') until the
    // deadline. Empty optional: the deadline passed or the output ended.
    bool write_line(const std::string& line);
    std::optional<std::string> read_line(std::chrono::steady_clock::time_point deadline);
    // Closes the program's standard input (a painter ends on it).
    void close_input();

private:
    void reset();
    std::string name_;
    pid_t pid_ = -1;
    int stdin_fd_ = -1;
    int stdout_fd_ = -1;
    std::string pending_;
};

// The user and group tests run the compositor as when the caller is root.
std::pair<uid_t, gid_t> unprivileged_user();

}  // namespace platform::dxgi::testing::wayland
