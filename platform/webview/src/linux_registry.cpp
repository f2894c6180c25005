// The registry values the window reads, from the Linux facilities that do
// the same job.
#include <dlfcn.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cmath>
#include <cstring>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "platform/webview/registry.h"

namespace platform::webview {
namespace {

// The machine-wide place the runtime records its version.
const std::u16string kMachineRuntimeKey = std::u16string(u"SOFTWARE\\") + std::u16string(kRuntimeClientKey);

// The WebKitGTK runtime is whole when its web process is there beside the
// library: without it no page can be shown.
bool runtime_installed() {
    // dladdr finds the shared object that holds webkit_get_major_version. The helper is looked up
    // beside that file, so the check follows the WebKit library this process actually loaded.
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&webkit_get_major_version), &info) == 0 || info.dli_fname == nullptr)
        return false;
    std::string dir = info.dli_fname;
    // This keeps everything before the last '/'. For example, "/usr/lib/libwebkit2gtk-4.1.so.0"
    // gives "/usr/lib". When there is no '/', rfind returns npos and the whole name is kept.
    dir = dir.substr(0, dir.rfind('/'));
    // When WEBKIT_EXEC_PATH is set, its folder replaces the library-relative one.
    const char* exec_path = std::getenv("WEBKIT_EXEC_PATH");
    const std::string helper =
        exec_path ? fmt::format("{}/WebKitWebProcess", exec_path) : fmt::format("{}/webkit2gtk-4.1/WebKitWebProcess", dir);
    // X_OK requires the web process to both exist and be executable by this process.
    return access(helper.c_str(), X_OK) == 0;
}

// This copies a registry string and reports its byte size, NUL included. With null data it only
// sets the size; when the buffer is too short it writes nothing and returns kMoreData. For
// example, "2.44.3" needs (6 + 1) × 2 = 14 bytes.
int32_t copy_text(const std::string& text, void* data, uint32_t* data_size) {
    std::u16string wide(text.begin(), text.end());  // a version is ASCII
    const auto needed = static_cast<uint32_t>((wide.size() + 1) * sizeof(char16_t));
    if (data == nullptr) {
        *data_size = needed;
        return reg_status::kSuccess;
    }
    if (*data_size < needed) {
        *data_size = needed;
        return reg_status::kMoreData;
    }
    // The u16string's c_str() ends in a NUL, so `needed` bytes take the terminator with the text.
    std::memcpy(data, wide.c_str(), needed);
    *data_size = needed;
    return reg_status::kSuccess;
}

// GTK's text resolution: 1024 × dots per inch, -1 when unset; 96 dpi is 100 %.
std::optional<uint32_t> text_scale_percent() {
    // Without an open display there are no GTK settings to read, so the value counts as absent
    // rather than as 100 %.
    if (gdk_display_get_default() == nullptr) return std::nullopt;
    GtkSettings* settings = gtk_settings_get_default();
    if (settings == nullptr) return std::nullopt;
    gint xft_dpi = -1;
    g_object_get(settings, "gtk-xft-dpi", &xft_dpi, nullptr);
    // Zero or negative means GTK has no text resolution set, and the value is reported missing.
    if (xft_dpi <= 0) return std::nullopt;
    // For example, 144 dpi is stored as 147456: 147456 / 1024 = 144, and 144 × 100 / 96 = 150. 120
    // dpi rounds to 125.
    return static_cast<uint32_t>(std::lround(xft_dpi / 1024.0 * 100.0 / 96.0));
}

// Exactly two values are answered here; any other root, key or value name is kFileNotFound.
class LinuxRegistry : public Registry {
public:
    int32_t get_value(RootKey root, std::u16string_view sub_key, std::u16string_view value, uint32_t flags,
                      void* data, uint32_t* data_size) override {
        // Only this exact key matches, so the WOW6432Node and per-user spellings of the same
        // client key fall through.
        if (root == RootKey::LocalMachine && sub_key == kMachineRuntimeKey && value == u"pv") {
            // Presence is checked before the type, so a missing runtime reads as absent whatever
            // type was asked for.
            if (!runtime_installed()) return reg_status::kFileNotFound;
            if (!(flags & reg_flags::kRtRegSz)) return reg_status::kUnsupportedType;
            return copy_text(fmt::format("{}.{}.{}", webkit_get_major_version(), webkit_get_minor_version(),
                                         webkit_get_micro_version()),
                             data, data_size);
        }
        if (root == RootKey::CurrentUser && sub_key == kAccessibilityKey && value == u"TextScaleFactor") {
            auto percent = text_scale_percent();
            if (!percent) return reg_status::kFileNotFound;
            if (!(flags & reg_flags::kRtRegDword)) return reg_status::kUnsupportedType;
            // With null data, only the four-byte size is reported, just as copy_text does.
            if (data != nullptr) {
                if (*data_size < sizeof(uint32_t)) {
                    *data_size = sizeof(uint32_t);
                    return reg_status::kMoreData;
                }
                std::memcpy(data, &*percent, sizeof(uint32_t));
            }
            *data_size = sizeof(uint32_t);
            return reg_status::kSuccess;
        }
        return reg_status::kFileNotFound;
    }
};

}  // namespace

// One instance serves the whole process, created on the first call; a function-local static is
// initialised once, even across threads.
Registry& system_registry() {
    // Never destroyed: threads may outlive main.
    static auto* registry = new LinuxRegistry;
    return *registry;
}

}  // namespace platform::webview
