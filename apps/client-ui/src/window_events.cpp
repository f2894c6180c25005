/*
 * Both a close request on a window and the app's exit call shutdown on the shared AppState, so
 * either path stops a running share. Every other window or run event is ignored.
 */
#include "client-ui/window_events.h"

#include "client-ui/app_state.h"

namespace client_ui {

void on_window_event(const platform::webview::AppHandle& app, platform::webview::Window&,
                     const platform::webview::WindowEvent& event) {
    if (event.kind == platform::webview::WindowEvent::Kind::CloseRequested) shutdown(app.state<AppState>());
}

void on_run_event(const platform::webview::AppHandle& app, const platform::webview::RunEvent& event) {
    if (event.kind == platform::webview::RunEvent::Kind::Exit) shutdown(app.state<AppState>());
}

}  // namespace client_ui
