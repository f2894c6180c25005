#pragma once
// Child processes and scratch folders for tests.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace test_support {

// A fresh folder under the temporary directory, removed with its contents.
struct TempDir {
    std::filesystem::path path;
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
};

// A child process, killed (with its process group) when this ends.
class Child {
public:
    // `capture_stdout`: the child's standard output becomes readable here.
    // `log_file`: standard error (and standard output when not captured).
    Child(const std::vector<std::string>& argv, bool capture_stdout, const std::filesystem::path& log_file = {});
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    // One line of the child's output, waiting until `timeout`.
    std::optional<std::string> read_line(std::chrono::milliseconds timeout);
    // Sends SIGINT and waits up to `timeout` for the child to end; its exit
    // status (128 + signal when killed), or none if it still runs.
    std::optional<int> interrupt(std::chrono::milliseconds timeout);
    // Ends the child: SIGTERM, then SIGKILL after 2 s.
    void stop();
    int pid() const { return pid_; }

private:
    int pid_ = -1;
    int stdout_fd_ = -1;
    std::string buffered_;
};

// Runs a command to its end; its exit status.
int run_command(const std::vector<std::string>& argv);

}  // namespace test_support
