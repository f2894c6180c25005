/*
 * Recognises the app's own URIs by their full origin prefix and resolves them to embedded assets
 * by exact path match, the first matching asset winning; the navigation checks reuse the same
 * prefix test.
 */
#include "platform/webview/config.h"

#include <fmt/format.h>

#include "platform/webview/app.h"

namespace platform::webview {
namespace {

constexpr std::string_view kPrefix = "lumaspire://localhost/";

}  // namespace

bool is_app_uri(std::string_view uri) { return uri.starts_with(kPrefix); }

bool navigation_allowed(bool new_window, std::string_view uri) { return !new_window && is_app_uri(uri); }

const Asset* find_asset(std::span<const Asset> assets, std::string_view uri) {
    if (!is_app_uri(uri)) return nullptr;
    std::string_view path = uri.substr(kPrefix.size());
    path = path.substr(0, path.find_first_of("?#"));
    if (path.empty()) path = "index.html";
    for (const Asset& asset : assets)
        if (asset.path == path) return &asset;
    return nullptr;
}

std::string not_found_text(std::string_view command) { return fmt::format("command {} not found", command); }

}  // namespace platform::webview
