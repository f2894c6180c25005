#pragma once
// The folder where the client keeps what it remembers between runs: the
// window's recent rooms and the screen the system's dialog was told to share.
#include <filesystem>
#include <optional>

namespace client {

// From APPDATA (set, even empty), else XDG_CONFIG_HOME (set and not empty),
// else HOME joined with ".config"; then "Lumaspire". None when none of them
// is set. Read afresh on every call.
std::optional<std::filesystem::path> settings_folder();

}  // namespace client
