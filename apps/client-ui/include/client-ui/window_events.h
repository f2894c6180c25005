#pragma once
// The window's two event handlers: a close request and the run loop's exit
// both stop a running share (waiting for it at most 2 s); nothing else is
// acted on and nothing is prevented.
#include "platform/webview/app.h"

namespace client_ui {

void on_window_event(const platform::webview::AppHandle& app, platform::webview::Window& window,
                     const platform::webview::WindowEvent& event);
void on_run_event(const platform::webview::AppHandle& app, const platform::webview::RunEvent& event);

}  // namespace client_ui
