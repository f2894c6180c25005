#pragma once
// The settings file client.json: the five most recent rooms, newest first.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace client_ui {

inline constexpr size_t kMaxRecentRooms = 5;
// The most of the settings file that is read: a list the window writes is a
// few hundred bytes, and a file of hundreds of megabytes would hold the
// window (and its memory) while it is read.
inline constexpr size_t kMaxSettingsBytes = size_t{1} << 20;

// client.json in the settings folder (client/settings_folder.h). None when
// there is no settings folder. Read afresh on every call.
std::optional<std::filesystem::path> settings_path();

// The saved rooms as stored; empty when there is no file or it can't be read
// or understood. Only a regular file of at most kMaxSettingsBytes is read:
// a larger one, a named pipe or a device at the path reads as no rooms, at
// once. Never fails.
std::vector<std::string> load_recent_rooms();

// Puts the room first (dropping entries equal to it with ASCII letters
// compared without case), keeps five and writes the file, through a symbolic
// link to its target, keeping its owner, permissions and other names. A file
// that is there but can't be read, isn't a file, is too large to read or
// may not be written is left alone, and the log says so; a file that was
// read but not understood is replaced. A failed write leaves the file as it
// was and is logged.
void remember_room(std::string_view room);

// The pieces, for the tests.
// The rooms of a file's text, or none when the text is not a saved record.
std::optional<std::vector<std::string>> parse_saved(std::string_view text);
// The file's text for a list of rooms (pretty-printed, no final line feed).
std::string saved_text(const std::vector<std::string>& rooms);
// The list after remembering `room`.
std::vector<std::string> with_room_first(std::vector<std::string> rooms, std::string_view room);

}  // namespace client_ui
