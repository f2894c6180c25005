#pragma once
// What the window framework is built from: the application's settings, its
// windows and the page's files, which are compiled into the program and
// served from the app's own URI scheme by a table look-up.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform::webview {

// Physical pixels divided by the monitor's scale factor.
struct LogicalSize {
    double width = 0;
    double height = 0;
    friend bool operator==(const LogicalSize&, const LogicalSize&) = default;
};

struct PhysicalSize {
    uint32_t width = 0;
    uint32_t height = 0;
    friend bool operator==(const PhysicalSize&, const PhysicalSize&) = default;
};

struct Monitor {
    PhysicalSize size;
    double scale_factor = 1.0;
};

struct WindowConfig {
    std::string label;
    // A path of the embedded page ("index.html").
    std::string url;
    std::string title;
    LogicalSize inner_size;
    std::optional<LogicalSize> min_inner_size;
    bool center = false;
    // Ctrl with +, - and 0 zoom the page.
    bool zoom_hotkeys_enabled = false;
    // Hidden until its page calls kShowWindowCommand (or has had time to
    // and didn't): keys typed into a window whose page isn't ready for them
    // are lost.
    bool shown_by_page = false;
};

// The framework's own command by which a page shows its window (and gives
// it the keyboard) once it is ready for what is typed.
inline constexpr std::string_view kShowWindowCommand = "plugin:window|show";

// Which windows may call the program's commands and listen to its events.
struct Capability {
    std::string identifier;
    std::vector<std::string> windows;
    std::vector<std::string> permissions;
};

struct AppConfig {
    std::string product_name;
    std::string version;
    std::string identifier;
    // The page reaches commands and events through `window.lumaspire`.
    bool global_script_object = false;
    // Sent with every page of the app's scheme.
    std::string content_security_policy;
    std::vector<Capability> capabilities;
    std::vector<WindowConfig> windows;
};

// One embedded file of the page.
struct Asset {
    std::string_view path;  // "index.html", "app.js"
    std::string_view mime_type;
    std::string_view bytes;
};

struct Context {
    AppConfig config;
    std::span<const Asset> assets;
};

// The scheme the page is served from, and its origin.
inline constexpr std::string_view kScheme = "lumaspire";
inline constexpr std::string_view kOrigin = "lumaspire://localhost";

// The asset for a URI of the app's scheme ("lumaspire://localhost/app.js";
// a query or fragment is ignored), or none.
const Asset* find_asset(std::span<const Asset> assets, std::string_view uri);

// True for the app's own pages: the only places the window may navigate to.
bool is_app_uri(std::string_view uri);

// Whether a window may go to `uri`: its own pages only, and never a new window.
bool navigation_allowed(bool new_window, std::string_view uri);

}  // namespace platform::webview
