#pragma once
// Whether the web runtime the window's page needs is installed: its version
// is looked for in three places, machine-wide (both views) then per user.
#include <string>

#include "platform/webview/registry.h"

namespace client_ui {

bool webview2_runtime_present(platform::webview::Registry& registry);

// What the person is told when it is missing.
std::string missing_runtime_message();

// A "pv" buffer's text: up to the first NUL (all 64 units without one),
// unpaired surrogates as U+FFFD, in UTF-8.
std::string version_text(const char16_t (&buffer)[64]);

}  // namespace client_ui
