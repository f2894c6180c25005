#pragma once
// The window's one running share: the application state that holds it, and
// the three operations the main thread calls on it. The share itself runs on
// the thread "share", from pairing to its final "ended" status.
#include <atomic>
#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/thread.h"
#include "client/control_link.h"
#include "client/options.h"
#include "client/session_messages.h"
#include "client/share_loop.h"
#include "platform/webview/app.h"

namespace client_ui {

// A session from pairing to its end: a reason text ("stopped", "time's up")
// or the error, shown by its display text. It may leave its link to the
// control thread in `goodbye`, where a bye can still be under way.
using SessionResult = client::SessionResult;
using SessionRunner = std::function<SessionResult(const client::Options&, client::SessionCommandReceiver&,
                                                  const client::SessionCallback&,
                                                  std::optional<client::ControlLink>& goodbye)>;

// What the "share" thread hands back as it ends.
struct ShareThreadEnd {
    // Set when the thread has ended, however it ended.
    std::atomic<bool> finished{false};
    // Written by the thread before it sets `finished`, read only after.
    std::optional<client::ControlLink> goodbye;
};

// What the window keeps of a started share.
struct ShareSession {
    client::SessionCommandSender commands;
    std::shared_ptr<ShareThreadEnd> end;
    // Joined once it has ended: by the next start, or by shutdown within its
    // bound. Only one still running when shutdown gives up is left to end by
    // itself, with the process.
    base::Thread thread;

    bool running() const { return !end->finished.load(); }
};

class AppState {
public:
    struct Settings {
        SessionRunner run_session;
        // Puts the process back to normal priority after a session.
        std::function<void()> restore_priority;
        std::chrono::milliseconds shutdown_wait{2000};
        std::chrono::milliseconds shutdown_poll{20};
    };
    explicit AppState(Settings settings) : settings_(std::move(settings)) {}

    // Whether the slot holds a share whose thread still runs.
    bool share_running() {
        std::lock_guard lock(mutex_);
        return slot_ && slot_->running();
    }

private:
    friend std::expected<void, std::string> start_share(const platform::webview::AppHandle&, AppState&,
                                                        std::string_view, std::string_view, uint64_t, bool,
                                                        std::optional<std::string>, bool);
    friend void send_command(AppState&, client::SessionCommand);
    friend void shutdown(AppState&);

    Settings settings_;
    std::mutex mutex_;
    std::optional<ShareSession> slot_;
    // Goodbyes of earlier shares still under way: the status of a share
    // doesn't wait for its bye, only the window's end does.
    std::vector<client::ControlLink> goodbyes_;
};

// Checks and starts a share on the thread "share". Fails with "already
// sharing", "type the room's name or address", "type the code shown on the
// room's screen", the options' own error, or the system's text when the
// thread can't start.
[[nodiscard]] std::expected<void, std::string> start_share(const platform::webview::AppHandle& app, AppState& state,
                                                           std::string_view room, std::string_view code,
                                                           uint64_t display, bool audio,
                                                           std::optional<std::string> audio_device,
                                                           bool optimize_video);

// Passes a command to the running share; dropped when there is none.
void send_command(AppState& state, client::SessionCommand command);

// Stops the running share and joins its thread if it ends within the set
// time; one that doesn't is left running. What is left of that time goes to
// the goodbyes still under way, so that the room hears them before the
// process ends.
void shutdown(AppState& state);

}  // namespace client_ui
