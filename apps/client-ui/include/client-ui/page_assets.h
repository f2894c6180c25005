#pragma once
// The page's three files, compiled into the program.
#include <span>

#include "platform/webview/config.h"

namespace client_ui {

std::span<const platform::webview::Asset> page_assets();

}  // namespace client_ui
