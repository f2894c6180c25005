#pragma once
// The page's 12 commands: each takes its arguments out of the call's JSON
// object, runs a thin body and answers with a JSON value or a failure text.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "audiocap/audio_capture.h"
#include "capture/display_info.h"
#include "platform/webview/app.h"

namespace client_ui {

// Where the lists come from; none when listing failed.
struct Sources {
    std::function<std::optional<std::vector<capture::DisplayInfo>>()> displays;
    std::function<std::optional<std::vector<audiocap::PlaybackDevice>>()> playback_devices;
    // True where the system's dialog asks which screen to share when the
    // share starts: the screen choice then holds that one entry. Unset: false.
    std::function<bool()> screen_chosen_by_system;
};

// The one screen entry where the system's dialog asks.
inline constexpr std::string_view kSystemAsksLabel = "The system asks which screen when sharing starts";

// The system's displays and playback devices.
Sources system_sources();

// Answers the page's calls; a name that is none of the 12 is left to the
// framework. Reaches the share through the managed AppState.
platform::webview::CommandHandler command_handler(Sources sources);

// "Screen {} ({}×{}){}": the index plus one, the size, ", main" for the primary.
std::string display_label(const capture::DisplayInfo& display);

}  // namespace client_ui
