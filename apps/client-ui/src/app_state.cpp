#include "client-ui/app_state.h"

#include <system_error>
#include <utility>
#include <vector>
#include <thread>

#include "base/log.h"
#include "base/time.h"
#include "base/white_space.h"
#include "client-ui/status_events.h"
#include "client/options_from_request.h"

namespace client_ui {
namespace {

using platform::webview::AppHandle;

bool has_ascii_digit(std::string_view text) {
    for (char c : text)
        if (c >= '0' && c <= '9') return true;
    return false;
}

// Marks the thread finished however its body ends.
struct FinishedMark {
    std::shared_ptr<ShareThreadEnd> end;
    ~FinishedMark() { end->finished.store(true); }
};

// Whether the control thread behind `link` has ended; its other events are
// dropped.
bool control_ended(client::ControlLink& link) {
    for (;;) {
        auto event = link.events.try_recv();
        if (!event) return event.error() == base::RecvError::Disconnected;
    }
}

void session_thread_main(client::Options options, AppHandle app, client::SessionCommandReceiver commands,
                         const AppState::Settings& settings, ShareThreadEnd& end) {
    bool room_remembered = false;
    const client::SessionCallback callback = [&](client::SessionEvent event) {
        on_session_event(SessionCallbackData{app, room_remembered, options.server}, std::move(event));
    };
    // A bye still under way is not waited for here: the window is told the
    // share ended at once, and only the window's end waits for the bye.
    SessionResult result = settings.run_session(options, commands, callback, end.goodbye);
    // The log says how the share ended, as the page shows it: a Stop, or the
    // error. Any other reason the share logged itself as it ended.
    if (!result) {
        base::log_line(to_string(result.error()));
    } else if (*result == "stopped") {
        base::log_line("stopped");
    }
    // The session may have lowered the process's priority.
    if (settings.restore_priority) settings.restore_priority();
    callback(client::SessionEvent::Ended{result ? *result : to_string(result.error())});
    commands.close();
    emit_status(app, ended_status(result));
}

}  // namespace

std::expected<void, std::string> start_share(const AppHandle& app, AppState& state, std::string_view room,
                                             std::string_view code, uint64_t display, bool audio,
                                             std::optional<std::string> audio_device, bool optimize_video) {
    std::lock_guard lock(state.mutex_);
    if (state.slot_ && state.slot_->running()) return std::unexpected(std::string("already sharing"));
    const std::string_view trimmed_room = base::trim_white_space(room);
    const std::string_view trimmed_code = base::trim_white_space(code);
    if (trimmed_room.empty()) return std::unexpected(std::string("type the room's name or address"));
    if (!has_ascii_digit(trimmed_code)) return std::unexpected(std::string("type the code shown on the room's screen"));

    auto options = client::options_from_request(trimmed_room, trimmed_code);
    if (!options) return std::unexpected(options.error());
    options->display = display;
    options->audio = audio ? client::OnOff::On : client::OnOff::Off;
    options->audio_device = std::move(audio_device);
    options->optimize_video = optimize_video;

    auto [sender, receiver] = base::Channel<client::SessionCommand>::unbounded();
    auto end = std::make_shared<ShareThreadEnd>();
    base::Thread thread;
    try {
        thread = base::spawn_named(
            "share", base::default_stack_size,
            [options = std::move(*options), app, receiver = std::move(receiver), settings = state.settings_,
             end]() mutable {
                FinishedMark mark{end};
                session_thread_main(std::move(options), std::move(app), std::move(receiver), settings, *end);
            });
    } catch (const std::system_error& error) {
        return std::unexpected(error.code().message());
    }
    // A share still in the slot has ended: its thread is past its last step.
    // Its goodbye, if still under way, is kept for the window's end; those
    // that are over are let go.
    std::erase_if(state.goodbyes_, control_ended);
    if (state.slot_) {
        if (state.slot_->thread.joinable()) state.slot_->thread.join();
        auto& goodbye = state.slot_->end->goodbye;
        if (goodbye && !control_ended(*goodbye)) state.goodbyes_.push_back(std::move(*goodbye));
    }
    state.slot_.reset();
    state.slot_.emplace(ShareSession{std::move(sender), std::move(end), std::move(thread)});
    return {};
}

void send_command(AppState& state, client::SessionCommand command) {
    std::lock_guard lock(state.mutex_);
    // A share that has dropped its end just doesn't get it.
    if (state.slot_) (void)state.slot_->commands.send(std::move(command));
}

void shutdown(AppState& state) {
    std::optional<ShareSession> session;
    std::vector<client::ControlLink> goodbyes;
    {
        std::lock_guard lock(state.mutex_);
        session.swap(state.slot_);
        goodbyes.swap(state.goodbyes_);
    }
    if (!session) return;
    (void)session->commands.send(client::SessionCommand::Stop{});
    const base::Instant deadline = base::now() + state.settings_.shutdown_wait;
    while (session->running() && base::now() < deadline)
        std::this_thread::sleep_for(state.settings_.shutdown_poll);
    if (session->running()) {
        // Still running after the bound: it ends by itself, or with the process.
        session->thread.detach();
    } else {
        session->thread.join();
        if (session->end->goodbye) goodbyes.push_back(std::move(*session->end->goodbye));
    }
    // The process may end next: the byes still under way get what is left of
    // the same bound.
    for (client::ControlLink& goodbye : goodbyes) {
        const base::Instant now = base::now();
        (void)client::wait_for_control_end(std::move(goodbye), deadline > now ? deadline - now : base::Duration::zero());
    }
}

}  // namespace client_ui
