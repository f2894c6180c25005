#pragma once
// The settings file client.json: the five most recent rooms, newest first.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace client_ui {

inline constexpr size_t kMaxRecentRooms = 5;

// From APPDATA (set, even empty), else XDG_CONFIG_HOME (set and not empty),
// else HOME joined with ".config"; then "Lumaspire", "client.json". None
// when none of them is set. Read afresh on every call.
std::optional<std::filesystem::path> settings_path();

// The saved rooms as stored; empty when there is no file or it can't be read
// or understood. Only a regular file is read: a named pipe or a device at
// the path reads as no rooms, at once. Never fails.
std::vector<std::string> load_recent_rooms();

// Puts the room first (dropping entries equal to it with ASCII letters
// compared without case), keeps five and writes the file, through a symbolic
// link to its target. A file that is there but can't be read (or isn't a
// file) is left alone; a file that was read but not understood is replaced.
// Failures are ignored: the file stays as it was.
void remember_room(std::string_view room);

// The pieces, for the tests.
// The rooms of a file's text, or none when the text is not a saved record.
std::optional<std::vector<std::string>> parse_saved(std::string_view text);
// The file's text for a list of rooms (pretty-printed, no final line feed).
std::string saved_text(const std::vector<std::string>& rooms);
// The list after remembering `room`.
std::vector<std::string> with_room_first(std::vector<std::string> rooms, std::string_view room);

}  // namespace client_ui
