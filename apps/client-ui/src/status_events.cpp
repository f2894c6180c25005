/*
 * Turns session events and results into ShareStatus updates that are emitted to the page as
 * kShareStatusEvent. on_session_event maps each event kind to a status and remembers the room the
 * first time sharing begins. ended_status builds the final status from a session's result; the
 * caller sends it, because an Ended event emits nothing here.
 */
#include "client-ui/status_events.h"

#include <variant>

#include "client-ui/recent_rooms.h"

namespace client_ui {

void emit_status(const platform::webview::AppHandle& app, const ShareStatus& status) {
    (void)app.emit(kShareStatusEvent, to_json(status));
}

void on_session_event(SessionCallbackData data, client::SessionEvent event) {
    using Event = client::SessionEvent;
    if (event.is<Event::Pairing>()) {
        emit_status(data.app, {ShareStatus::Pairing{}});
    } else if (event.is<Event::Paired>()) {
        emit_status(data.app, {ShareStatus::Connecting{}});
    } else if (event.is<Event::Sharing>()) {
        // Set first: a resume or a failed write never writes again.
        if (!data.room_remembered) {
            data.room_remembered = true;
            remember_room(data.room);
        }
        emit_status(data.app, {ShareStatus::Sharing{}});
    } else if (event.is<Event::Paused>()) {
        emit_status(data.app, {ShareStatus::Paused{}});
    } else if (auto* audio = std::get_if<Event::Audio>(&event.kind)) {
        // The device name is moved out of the event, which this function holds by value.
        emit_status(data.app, {ShareStatus::Audio{audio->status.room_audio, audio->status.on,
                                                  std::move(audio->status.device), audio->status.device_missing}});
    }
    // Ended: the "share" thread sends the final status itself.
}

// Any success is reported as "stopped", whatever text it carries. An error keeps its full text.
// field names the input to correct from the text's prefix, so "not paired: wrong code" gives
// "code". settings is true when the text mentions that screen recording isn't allowed.
ShareStatus ended_status(const SessionResult& result) {
    if (result) return {ShareStatus::Ended{"stopped", false, std::nullopt, false}};
    const std::string text = to_string(result.error());
    std::optional<std::string> field;
    if (text.starts_with("not paired: wrong code"))
        field = "code";
    else if (text.starts_with("not paired: can't reach the room"))
        field = "room";
    const bool settings = text.find("screen recording isn't allowed") != std::string::npos;
    return {ShareStatus::Ended{text, true, std::move(field), settings}};
}

}  // namespace client_ui
