#pragma once
// A private PulseAudio server for tests: its own runtime folder and socket,
// no default configuration, stopped (and its folder removed) when the
// object goes, and killed with the thread that started it should that end
// first (a crashed or killed test leaves no server behind). Tests shape it
// with pactl: null sinks as playback devices, module-sine as something
// playing.
#include <sys/types.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "test-support/changed_variables.h"

namespace platform::audio::testing {

class PulseDaemon {
public:
    // Starts the server and waits until it answers.
    static std::expected<std::unique_ptr<PulseDaemon>, std::string> start();
    ~PulseDaemon();
    PulseDaemon(const PulseDaemon&) = delete;
    PulseDaemon& operator=(const PulseDaemon&) = delete;

    // "unix:<folder>/native", as libpulse and $PULSE_SERVER take it.
    const std::string& server() const { return server_; }
    // The server's own folder, removed with it.
    const std::filesystem::path& folder() const { return dir_; }

    // Runs pactl against this server; its standard output, or none when it
    // failed.
    std::optional<std::string> pactl(const std::vector<std::string>& args) const;

    // A null sink; the module's index. `channel_map`: positions as pactl
    // names them ("front-left,front-right,..."); empty for the server's own.
    std::optional<std::string> load_null_sink(const std::string& name, const std::string& description,
                                              unsigned channels = 2, unsigned rate = 48000,
                                              const std::string& format = "float32le",
                                              const std::string& channel_map = {}) const;
    // A null sink with these sink properties, as a module argument takes
    // them ("device.description='Speakers' name=value"); the module's index.
    std::optional<std::string> load_null_sink_with(const std::string& name, const std::string& properties) const;
    // A sine of `frequency` Hz playing into the sink; the module's index.
    std::optional<std::string> play_sine(const std::string& sink, unsigned frequency) const;
    // A sine playing into one channel of the sink only (`position` as pactl
    // names it: "side-left", "lfe", ...), the others left silent; the
    // modules' indices, to unload in this order.
    std::optional<std::vector<std::string>> play_sine_on_channel(const std::string& sink, const std::string& position,
                                                                 unsigned frequency) const;
    bool unload(const std::string& module) const;
    bool set_default_sink(const std::string& name) const;
    // Makes `first` and then `second` the default sink over one connection,
    // the second request sent `gap` after the first went out: two changes
    // closer together than two pactl runs make them.
    bool set_default_sinks(const std::string& first, const std::string& second, std::chrono::microseconds gap) const;
    // The sources that the server's record streams read, by name (a sink's
    // monitor is "<sink>.monitor"); none when the server can't be asked.
    std::optional<std::vector<std::string>> recorded_sources() const;

    // Stops the server's process (SIGSTOP) and returns once it has stopped:
    // it keeps its connections and answers nothing, as a hung server does,
    // until resume(). Dropping the daemon resumes it before ending it.
    bool suspend() const;
    bool resume() const;

    // The server's log so far (for failure messages).
    std::string log() const;

private:
    PulseDaemon(pid_t pid, std::filesystem::path dir);
    pid_t pid_;
    std::filesystem::path dir_;
    std::string server_;
};

// Keeps the runtime folder and the cookie of this process's sound clients
// (and of the programs it starts) in `folder` while it lives, whichever
// server they are given: libpulse would otherwise make a runtime folder in
// the temporary folder and a cookie in the home, and leave both. The
// variables are put back as they were when it goes.
class ClientFilesIn {
public:
    explicit ClientFilesIn(const std::filesystem::path& folder);
    ClientFilesIn(const ClientFilesIn&) = delete;
    ClientFilesIn& operator=(const ClientFilesIn&) = delete;

private:
    test_support::ChangedVariables variables_;
};

// Makes `daemon` the server this process's sound clients find the usual
// way ($PULSE_SERVER) while it lives, with their files in the server's
// folder (as ClientFilesIn keeps them); the variables are put back as they
// were when it goes.
class ServerForThisProcess {
public:
    explicit ServerForThisProcess(const PulseDaemon& daemon);
    ServerForThisProcess(const ServerForThisProcess&) = delete;
    ServerForThisProcess& operator=(const ServerForThisProcess&) = delete;

private:
    ClientFilesIn files_;
    test_support::ChangedVariables variables_;
};

}  // namespace platform::audio::testing
