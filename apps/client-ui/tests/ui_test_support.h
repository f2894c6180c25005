#pragma once
// What the window's tests share: a private settings folder, a scripted
// session, and an application stand-in with the share's state.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "client-ui/app_state.h"
#include "platform/webview/fake.h"

namespace client_ui::testing {

// Points the settings file into a fresh folder for the life of the object.
class SettingsFolder {
public:
    SettingsFolder() {
        dir_ = std::filesystem::temp_directory_path() /
               ("lumaspire-ui-test-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
        std::filesystem::create_directories(dir_);
        setenv("APPDATA", dir_.c_str(), 1);
    }
    ~SettingsFolder() {
        unsetenv("APPDATA");
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
    const std::filesystem::path& dir() const { return dir_; }
    std::filesystem::path file() const { return dir_ / "Lumaspire" / "client.json"; }

private:
    std::filesystem::path dir_;
};

// A session that raises its scripted events, then records every command
// until Stop (or until its sender is gone) and ends with `result`.
class ScriptedSession {
public:
    std::vector<client::SessionEvent> events;
    SessionResult result = std::string("stopped");
    // Instead of waiting for Stop, end at once.
    bool end_at_once = false;
    // Never ends by itself: waits until released.
    bool stuck = false;

    SessionRunner runner() {
        return [this](const client::Options& options, client::SessionCommandReceiver& commands,
                      const client::SessionCallback& callback, std::optional<client::ControlLink>&) -> SessionResult {
            {
                std::lock_guard lock(mutex_);
                options_ = options;
                ++runs_;
            }
            for (const auto& event : events) callback(event);
            if (stuck) {
                std::unique_lock lock(mutex_);
                released_.wait(lock, [&] { return release_; });
                return result;
            }
            while (!end_at_once) {
                auto command = commands.recv_until(base::now() + std::chrono::seconds(30));
                if (!command) break;
                std::lock_guard lock(mutex_);
                received_.push_back(*command);
                if (command->is<client::SessionCommand::Stop>()) break;
            }
            return result;
        };
    }

    void release() {
        {
            std::lock_guard lock(mutex_);
            release_ = true;
        }
        released_.notify_all();
    }
    std::vector<client::SessionCommand> received() const {
        std::lock_guard lock(mutex_);
        return received_;
    }
    std::optional<client::Options> options() const {
        std::lock_guard lock(mutex_);
        return options_;
    }
    int runs() const {
        std::lock_guard lock(mutex_);
        return runs_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable released_;
    bool release_ = false;
    std::vector<client::SessionCommand> received_;
    std::optional<client::Options> options_;
    int runs_ = 0;
};

// An application whose state is an AppState running `session`.
inline std::shared_ptr<platform::webview::fake::FakeApp> app_with(ScriptedSession& session,
                                                                   std::chrono::milliseconds wait = std::chrono::seconds(5)) {
    platform::webview::StateMap states;
    AppState::Settings settings;
    settings.run_session = session.runner();
    settings.shutdown_wait = wait;
    settings.shutdown_poll = std::chrono::milliseconds(1);
    states.manage<AppState>(std::move(settings));
    return std::make_shared<platform::webview::fake::FakeApp>(std::move(states));
}

// A safety net for waits on other threads, never a measurement.
inline constexpr std::chrono::seconds kGiveUp{20};

}  // namespace client_ui::testing
