#pragma once
// The one window, "main", in the framework's configuration, and the setup
// hook that enlarges it by the desktop's text size (at most 225 %, never
// past the monitor).
#include <expected>
#include <string>

#include "platform/webview/app.h"
#include "platform/webview/registry.h"

namespace client_ui {

inline constexpr const char* kMainWindow = "main";

// The framework's configuration with the embedded page.
platform::webview::Context generate_context();

// Always succeeds; a failed request is written to standard error as
// "window size: {}".
std::expected<void, std::string> setup_window(const platform::webview::AppHandle& app,
                                              platform::webview::Registry& registry);

}  // namespace client_ui
