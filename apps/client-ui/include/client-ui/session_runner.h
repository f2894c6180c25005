#pragma once
// The share the window runs: the session driver, and the normal priority
// put back after it.
#include "client-ui/app_state.h"

namespace client_ui {

AppState::Settings system_share_settings();

}  // namespace client_ui
