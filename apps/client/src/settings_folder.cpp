/*
 * Finds the per-user settings folder with Lumaspire appended. It uses APPDATA if set, else a
 * non-empty XDG_CONFIG_HOME, else HOME/.config. When none of these is set, there is no folder.
 */
#include "client/settings_folder.h"

#include <cstdlib>

namespace client {

std::optional<std::filesystem::path> settings_folder() {
    std::filesystem::path base;
    if (const char* appdata = std::getenv("APPDATA")) {
        base = appdata;
    } else if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && *xdg != '\0') {
        base = xdg;
    } else if (const char* home = std::getenv("HOME")) {
        base = std::filesystem::path(home) / ".config";
    } else {
        return std::nullopt;
    }
    return base / "Lumaspire";
}

}  // namespace client
