#pragma once
// Finding the GPU's EGL display, and holding a display initialised only for
// as long as something made on it lives.
#include <EGL/egl.h>

#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "platform/d3d11/d3d11.h"

namespace platform::d3d11::gl {

// An initialised EGL display. EGL hands out one display per device, so the
// display is terminated when the last holder lets go: that unloads the driver
// and ends its threads.
class Display {
public:
    static std::shared_ptr<const Display> initialise(EGLDisplay handle);
    ~Display();
    Display(const Display&) = delete;
    Display& operator=(const Display&) = delete;

    EGLDisplay handle() const { return handle_; }

private:
    explicit Display(EGLDisplay handle) : handle_(handle) {}
    EGLDisplay handle_;
};

using DisplayPtr = std::shared_ptr<const Display>;

// Whether an EGL device's extension string marks it as a software renderer.
bool is_software_device(std::string_view device_extensions);

// Which of EGL's devices, given by their extension strings, to open: the
// first GPU; without one, the first software device when that is allowed.
std::optional<size_t> choose_device(std::span<const std::string_view> device_extensions, bool allow_software);

// The display to make the device on: the GPU's from EGL's device list, found
// without loading any driver, so a machine without a GPU loads none. Where
// EGL cannot list its devices, Mesa's surfaceless display (the renderer is
// then judged once a context exists).
[[nodiscard]] std::expected<DisplayPtr, WinError> open_display(bool allow_software);

}  // namespace platform::d3d11::gl
