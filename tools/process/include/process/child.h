#pragma once
// A child process in a process group of its own, ended with that group when
// its owner lets go (or when the parent dies), with optional pipes to its
// standard input and from its standard output.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace process {

struct ChildOptions {
    bool pipe_stdin = false;
    bool pipe_stdout = false;
    // Standard error (and standard output when not piped); empty: inherited.
    std::filesystem::path log_file;
};

class Child {
public:
    Child(const std::vector<std::string>& argv, ChildOptions options);
    // `capture_stdout`: the child's standard output becomes readable here.
    Child(const std::vector<std::string>& argv, bool capture_stdout, const std::filesystem::path& log_file = {});
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    bool started() const { return pid_ > 0; }
    int pid() const { return pid_; }

    // One line of the child's output, waiting until `timeout`; none on time
    // out or at the end of its output (see `output_ended`).
    std::optional<std::string> read_line(std::chrono::milliseconds timeout);
    bool output_ended() const { return output_ended_; }
    // Writes to the child's standard input; false once it is gone.
    bool write(std::string_view text);
    void close_stdin();

    // Waits up to `timeout` for the child to end by itself; its exit status
    // (128 + signal when killed), or none while it runs.
    std::optional<int> wait(std::chrono::milliseconds timeout);
    // Sends SIGINT, then waits as `wait` does.
    std::optional<int> interrupt(std::chrono::milliseconds timeout);
    // Ends the child and its group: SIGTERM, then SIGKILL after 2 s.
    void stop();

private:
    void reap_group();
    int pid_ = -1;
    int stdin_fd_ = -1;
    int stdout_fd_ = -1;
    bool output_ended_ = false;
    std::string buffered_;
};

// Runs a command to its end; its exit status (-1 when it could not start).
int run_command(const std::vector<std::string>& argv);

}  // namespace process
