/*
 * Describes the app's single main window, and after it is created, enlarges it to follow the
 * user's text-scale setting. generate_context fills the configuration and pairs it with the page
 * assets. That configuration covers the content security policy allowing IPC and kOrigin, a
 * capability for the main window, and the default and minimum sizes. setup_window reads
 * TextScaleFactor and scales both sizes, capped to the window's monitor.
 */
#include "client-ui/window_setup.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <limits>

#include "client-ui/page_assets.h"

namespace client_ui {
namespace {

using namespace platform::webview;

constexpr LogicalSize kSize{420, 640};
constexpr LogicalSize kMinSize{380, 560};

}  // namespace

Context generate_context() {
    AppConfig config;
    config.product_name = "Lumaspire";
    config.version = "0.3.0";
    config.identifier = "com.lumaspire.client";
    config.global_script_object = true;
    config.content_security_policy =
        fmt::format("default-src 'self'; script-src 'self'; style-src 'self'; connect-src ipc: {}", kOrigin);
    config.capabilities.push_back(Capability{"default", {kMainWindow}, {"core:default"}});
    // Shown once its page has put the focus in the field to type in: what a
    // person types from the moment it shows lands there.
    config.windows.push_back(WindowConfig{kMainWindow, "index.html", "Lumaspire", kSize, kMinSize, true, true, true});
    return Context{std::move(config), page_assets()};
}

std::expected<void, std::string> setup_window(const AppHandle& app, Registry& registry) {
    Window* window = app.get_webview_window(kMainWindow);
    // Each early exit reports success: a missing window, an unreadable setting or a scale of 100%
    // leaves the configured sizes as they are.
    if (window == nullptr) return {};
    uint32_t percent = 100;
    uint32_t size = sizeof percent;
    if (registry.get_value(RootKey::CurrentUser, kAccessibilityKey, u"TextScaleFactor", reg_flags::kRtRegDword,
                           &percent, &size) != reg_status::kSuccess)
        return {};
    // The percent is clamped to 100–225. For example, 150 gives a factor of 1.5, so 420×640
    // becomes 630×960 before the monitor cap.
    const double factor = std::clamp<uint32_t>(percent, 100, 225) / 100.0;
    if (factor <= 1.0) return {};

    auto report = [](const std::string& error) { fmt::print(stderr, "window size: {}\n", error); };
    auto monitor = window->current_monitor();
    if (!monitor) {
        report(monitor.error());
        return {};
    }
    // With no monitor found, the cap stays unbounded. Otherwise the monitor's size divided by its
    // scale factor gives the logical limit.
    LogicalSize cap{std::numeric_limits<double>::max(), std::numeric_limits<double>::max()};
    if (*monitor)
        cap = LogicalSize{(*monitor)->size.width / (*monitor)->scale_factor,
                          (*monitor)->size.height / (*monitor)->scale_factor};
    auto scaled = [&](LogicalSize base) {
        return LogicalSize{std::min(base.width * factor, cap.width), std::min(base.height * factor, cap.height)};
    };
    // The minimum size is set before the size, then the window is centered. The first failure
    // skips the remaining steps and is only printed.
    auto done = window->set_min_size(scaled(kMinSize));
    if (done) done = window->set_size(scaled(kSize));
    if (done) done = window->center();
    if (!done) report(done.error());
    return {};
}

}  // namespace client_ui
