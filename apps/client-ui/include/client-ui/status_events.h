#pragma once
// How a running share reaches the page: each session event becomes a
// "share-status", the first "sharing" of a session remembers its room, and
// the share's result becomes the final "ended" status.
#include <string>

#include "client-ui/app_state.h"
#include "client-ui/share_status.h"
#include "client/session_messages.h"
#include "platform/webview/app.h"

namespace client_ui {

// Sends one status to every page; a failure is dropped.
void emit_status(const platform::webview::AppHandle& app, const ShareStatus& status);

// What the session's callback holds: the application, the session's
// room-remembered flag and its room (the trimmed room text).
struct SessionCallbackData {
    const platform::webview::AppHandle& app;
    bool& room_remembered;
    const std::string& room;
};

void on_session_event(SessionCallbackData data, client::SessionEvent event);

// The final status of a share from its result; an error's field and
// settings flag come from its display text.
ShareStatus ended_status(const SessionResult& result);

}  // namespace client_ui
