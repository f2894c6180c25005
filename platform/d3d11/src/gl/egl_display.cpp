/*
 * Finds and initialises the EGL display that the GL device is made on. open_display first uses the
 * device-enumeration extensions to get EGL's device list and each device's extension string.
 * choose_device then picks an index, and that device's platform display is opened; without a list,
 * Mesa's surfaceless display is used instead. Display::initialise and ~Display share a
 * process-wide, mutex-guarded count per handle, so eglInitialize runs only for a handle's first
 * holder and eglTerminate only when its last holder goes.
 */
#include "gl/egl_display.h"

#define EGL_EGLEXT_PROTOTYPES
#include <EGL/eglext.h>
#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace platform::d3d11::gl {
namespace {

// Matches whole space-separated tokens, so a name that only begins a longer extension does not
// count. For example, searching "A_B" in "A_BC A_B" compares "A_BC" (bytes 0..4) first, then
// matches "A_B" starting at 5.
bool has_extension(std::string_view extensions, std::string_view name) {
    size_t start = 0;
    while (start < extensions.size()) {
        size_t end = extensions.find(' ', start);
        if (end == std::string_view::npos) end = extensions.size();
        if (extensions.substr(start, end - start) == name) return true;
        start = end + 1;
    }
    return false;
}

// How many live holders each initialised display has; EGL's own
// initialisation does not count, so one termination would end them all.
struct Holders {
    std::mutex mutex;
    std::map<EGLDisplay, size_t> count;
};

Holders& holders() {
    static Holders* const all = new Holders;  // outlives threads still running at exit
    return *all;
}

// Looks up an EGL extension entry point by name; every caller treats a null result as the function
// being absent.
template <typename F>
F proc(const char* name) {
    return reinterpret_cast<F>(eglGetProcAddress(name));
}

EGLDisplay surfaceless_display() {
    auto get_display = proc<PFNEGLGETPLATFORMDISPLAYEXTPROC>("eglGetPlatformDisplayEXT");
    if (!get_display) return EGL_NO_DISPLAY;
    return get_display(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
}

struct Devices {
    bool listed = false;  // EGL can list its devices and open one's display
    std::vector<EGLDeviceEXT> devices;
    std::vector<std::string> extensions;
};

Devices list_devices() {
    Devices out;
    const char* client = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
    // All three client extensions are needed: enumeration lists the devices, query reads their
    // extension strings, and platform_device opens a display on one. Missing any of them leaves
    // `listed` false, and open_display falls back to the surfaceless display.
    if (!client || !has_extension(client, "EGL_EXT_device_enumeration") ||
        !has_extension(client, "EGL_EXT_device_query") || !has_extension(client, "EGL_EXT_platform_device")) {
        return out;
    }
    auto query_devices = proc<PFNEGLQUERYDEVICESEXTPROC>("eglQueryDevicesEXT");
    auto query_string = proc<PFNEGLQUERYDEVICESTRINGEXTPROC>("eglQueryDeviceStringEXT");
    if (!query_devices || !query_string) return out;
    EGLint count = 0;
    // Asks for the count with a null array first, then fills the array. The second call may report
    // fewer devices, so the vector is cut to the count it returns.
    if (!query_devices(0, nullptr, &count) || count < 0) return out;
    out.devices.resize(static_cast<size_t>(count));
    if (count > 0 && !query_devices(count, out.devices.data(), &count)) return out;
    out.devices.resize(static_cast<size_t>(std::max(count, 0)));
    for (EGLDeviceEXT device : out.devices) {
        const char* extensions = query_string(device, EGL_EXTENSIONS);
        // A device with no extension string gets an empty one, which choose_device counts as a
        // GPU.
        out.extensions.emplace_back(extensions ? extensions : "");
    }
    out.listed = true;
    return out;
}

}  // namespace

std::shared_ptr<const Display> Display::initialise(EGLDisplay handle) {
    auto& all = holders();
    std::lock_guard lock(all.mutex);
    // operator[] inserts a zero count for a new handle. If initialisation fails, that entry is
    // erased, so a failed display leaves no record behind.
    auto& count = all.count[handle];
    if (count == 0) {
        EGLint major = 0;
        EGLint minor = 0;
        if (!eglInitialize(handle, &major, &minor)) {
            all.count.erase(handle);
            return nullptr;
        }
    }
    // Each holder adds one here, and its ~Display takes that one back.
    ++count;
    return std::shared_ptr<const Display>(new Display(handle));
}

Display::~Display() {
    auto& all = holders();
    std::lock_guard lock(all.mutex);
    auto found = all.count.find(handle_);
    // Only the holder that brings the count to zero terminates the display; a handle missing from
    // the map is left alone.
    if (found == all.count.end() || --found->second > 0) return;
    all.count.erase(found);
    eglTerminate(handle_);
}

bool is_software_device(std::string_view device_extensions) {
    return has_extension(device_extensions, "EGL_MESA_device_software");
}

// Returns at the first non-software index and remembers only the first software index as the
// fallback. For example, {software, software, GPU} gives 2, while {software, software} gives 0
// only when allow_software is set.
std::optional<size_t> choose_device(std::span<const std::string_view> device_extensions, bool allow_software) {
    std::optional<size_t> software;
    for (size_t i = 0; i < device_extensions.size(); ++i) {
        if (!is_software_device(device_extensions[i])) return i;
        if (!software) software = i;
    }
    if (allow_software) return software;
    return std::nullopt;
}

std::expected<DisplayPtr, WinError> open_display(bool allow_software) {
    EGLDisplay handle = EGL_NO_DISPLAY;
    const Devices listed = list_devices();
    if (listed.listed) {
        const std::vector<std::string_view> extensions(listed.extensions.begin(), listed.extensions.end());
        const auto chosen = choose_device(extensions, allow_software);
        if (!chosen) {
            // The message says why nothing was chosen: an empty list, or only software devices
            // (with their count when there is more than one).
            if (listed.devices.empty()) return fail(hresult::kDxgiUnsupported, "EGL lists no device");
            return fail(hresult::kDxgiUnsupported,
                        listed.devices.size() == 1
                            ? std::string("EGL's one device is a software renderer, not a GPU")
                            : fmt::format("each of EGL's {} devices is a software renderer, not a GPU",
                                          listed.devices.size()));
        }
        auto get_display = proc<PFNEGLGETPLATFORMDISPLAYEXTPROC>("eglGetPlatformDisplayEXT");
        if (get_display) handle = get_display(EGL_PLATFORM_DEVICE_EXT, listed.devices[*chosen], nullptr);
        if (handle == EGL_NO_DISPLAY) {
            return fail(hresult::kDxgiUnsupported,
                        fmt::format("EGL has no display for its device {} (EGL error 0x{:04X})", *chosen,
                                    eglGetError()));
        }
    } else {
        // Without a device list the renderer cannot be judged here; GlApi::create_device judges it
        // by name once a context is current.
        handle = surfaceless_display();
        if (handle == EGL_NO_DISPLAY) return fail(hresult::kDxgiUnsupported, "EGL has no surfaceless display");
    }
    auto display = Display::initialise(handle);
    if (!display) {
        return fail(hresult::kDxgiUnsupported,
                    fmt::format("eglInitialize failed (EGL error 0x{:04X})", eglGetError()));
    }
    return display;
}

}  // namespace platform::d3d11::gl
