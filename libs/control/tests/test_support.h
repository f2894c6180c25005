#pragma once
// Helpers for the control tests: run a coroutine to its end, a test room on a
// thread of its own, a child process (openssl s_server) and fast limits.
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <exception>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/time.h"
#include "control/connect_and_pair.h"
#include "control/test_room.h"
#include "protocol/hello_info.h"

namespace control::testing_support {

using namespace std::chrono_literals;

// Short ASCII names for parameter values in test listings.
inline std::string listing_name(std::string_view text) {
    static const char* digits = "0123456789abcdef";
    std::string name;
    for (unsigned char c : text.substr(0, 40)) {
        if (std::isalnum(c) || c == '-' || c == '.') {
            name.push_back(static_cast<char>(c));
        } else {
            name += {'_', digits[c >> 4], digits[c & 15]};
        }
    }
    return name.empty() ? "empty" : name;
}

// Runs `task` on `context` (on this thread) until it completes.
inline void run_to_end(asio::io_context& context, asio::awaitable<void> task) {
    bool done = false;
    std::exception_ptr failure;
    asio::co_spawn(context, std::move(task), [&](std::exception_ptr e) {
        failure = e;
        done = true;
    });
    context.restart();
    while (!done) context.run_one();
    if (failure) std::rethrow_exception(failure);
}

template <typename T>
asio::awaitable<void> store_result(asio::awaitable<T> task, std::optional<T>& out) {
    out.emplace(co_await std::move(task));
}

template <typename T>
T run_to_end(asio::io_context& context, asio::awaitable<T> task) {
    std::optional<T> result;
    run_to_end(context, store_result(std::move(task), result));
    return std::move(*result);
}

// Lets the context run whatever is ready for a while (the reader task, say).
inline void run_for(asio::io_context& context, base::Duration duration) {
    context.restart();
    context.run_for(duration);
}

inline protocol::HelloInfo test_hello(std::vector<base::VideoCodec> codecs = {base::VideoCodec::Vp8}) {
    return protocol::HelloInfo{"windows", "test-pc", std::move(codecs), false, protocol::ClientKind::Desktop};
}

inline PairingOptions fast_options() {
    PairingOptions options;
    options.deadline = 5s;
    options.limits.write_bound = 500ms;
    options.limits.close_bound = 300ms;
    return options;
}

// A test room on port 0, served by a thread of its own.
class RoomThread {
public:
    explicit RoomThread(RoomSettings settings) {
        if (settings.code.empty()) settings.code = "482913";
        auto room = TestRoom::listen(context_.get_executor(), 0, std::move(settings));
        if (!room) throw std::runtime_error(room.error());
        room_ = std::move(*room);
        room_->start();
        thread_ = std::thread([this] { context_.run(); });
    }
    ~RoomThread() {
        context_.stop();
        thread_.join();
        room_.reset();
    }
    std::uint16_t port() const { return room_->port(); }
    std::string address() const { return "127.0.0.1:" + std::to_string(port()); }
    const std::string& code() const { return room_->settings().code; }
    std::vector<RoomSession> sessions() const { return room_->sessions(); }

    // Waits (a little) until the room has seen `count` sessions end.
    std::vector<RoomSession> ended_sessions(std::size_t count, base::Duration wait = 3s) const {
        base::Instant deadline = base::now() + wait;
        for (;;) {
            auto all = sessions();
            std::size_t ended = 0;
            for (const auto& s : all) ended += s.ended ? 1 : 0;
            if (ended >= count || base::now() > deadline) return all;
            std::this_thread::sleep_for(10ms);
        }
    }

private:
    asio::io_context context_{1};
    std::unique_ptr<TestRoom> room_;
    std::thread thread_;
};

// A child process with its standard output and error in a file.
class ChildProcess {
public:
    ChildProcess(const std::vector<std::string>& argv, const std::string& output_path) : output_path_(output_path) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, output_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        // Standard input stays open (and empty) while the child runs:
        // s_server ends at the end of its input.
        int input[2];
        if (::pipe2(input, O_CLOEXEC) == 0) {
            posix_spawn_file_actions_adddup2(&actions, input[0], 0);
            input_ = input[1];
        }
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        if (posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        if (input_ >= 0) ::close(input[0]);
    }
    ~ChildProcess() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
        if (input_ >= 0) ::close(input_);
    }
    bool started() const { return pid_ > 0; }
    std::string output() const {
        std::ifstream in(output_path_, std::ios::binary);
        std::stringstream all;
        all << in.rdbuf();
        return all.str();
    }
    // Waits until the output holds `text`.
    bool wait_for_output(const std::string& text, base::Duration wait = 5s) const {
        base::Instant deadline = base::now() + wait;
        while (base::now() < deadline) {
            if (output().find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }

private:
    pid_t pid_ = -1;
    int input_ = -1;
    std::string output_path_;
};

// A fresh directory under /tmp, removed at the end.
class TempDir {
public:
    TempDir() {
        char pattern[] = "/tmp/lumaspire-control-XXXXXX";
        path_ = ::mkdtemp(pattern);
    }
    ~TempDir() { std::system(("rm -rf '" + path_ + "'").c_str()); }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

}  // namespace control::testing_support
