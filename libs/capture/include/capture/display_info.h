#pragma once
// The displays the window offers the person.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "capture/capture_error.h"

namespace platform::dxgi {
class Api;
}

namespace capture {

struct DisplayInfo {
    // The device name without its leading "\\.\" (DISPLAY1).
    std::string name;
    // The position in the list; the index the Dxgi constructors take.
    size_t index = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    // The display's desktop rectangle starts at (0, 0).
    bool primary = false;

    friend bool operator==(const DisplayInfo&, const DisplayInfo&) = default;
};

// The attached displays, primary first. Makes its own objects and shares
// nothing with a running capture, so the window may call it on its thread.
std::expected<std::vector<DisplayInfo>, CaptureError> list_displays();
std::expected<std::vector<DisplayInfo>, CaptureError> list_displays(platform::dxgi::Api& api);

// True where the system's own dialog asks which screen to share when the
// share starts (a Wayland desktop, through the screen-cast portal): there
// is nothing to choose beforehand, and a display index is not used.
bool screen_chosen_by_system();

}  // namespace capture
