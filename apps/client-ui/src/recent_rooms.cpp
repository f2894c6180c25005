#include "client-ui/recent_rooms.h"

#include <system_error>

#include "base/log.h"
#include "client/settings_folder.h"
#include "platform/files/disk_file.h"
#include "platform/files/disk_file_write.h"
#include "protocol/json.h"
#include "protocol/json_writer.h"

namespace client_ui {
namespace {

namespace fs = std::filesystem;

std::optional<std::vector<std::string>> strings_of(const protocol::JsonValue& list) {
    if (!list.is_array()) return std::nullopt;
    std::vector<std::string> rooms;
    for (const auto& element : list.elements) {
        if (!element.is_string()) return std::nullopt;
        rooms.push_back(element.text);
    }
    return rooms;
}

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool same_room(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    return true;
}

// What reading the settings file found: the rooms, and why the file may not
// be written over, if it may not. Only a missing file or one that was read
// (and perhaps not understood) may: a file that is there but can't be read,
// isn't a file at all, or is far larger than any list the window writes
// still holds whatever its owner put there.
struct SavedRooms {
    std::vector<std::string> rooms;
    std::optional<platform::files::ReadFileError> kept_because;
};

SavedRooms read_saved_rooms(const fs::path& path) {
    auto text = platform::files::read_disk_file(path, kMaxSettingsBytes);
    if (!text && text.error() == platform::files::ReadFileError::NotFound) return {};
    if (!text) return {.rooms = {}, .kept_because = text.error()};
    return {.rooms = parse_saved(*text).value_or(std::vector<std::string>{}), .kept_because = std::nullopt};
}

void log_not_remembered(const fs::path& path, const std::string& why) {
    base::log_line(fmt::format("can't remember the room in {}: {}", path.string(), why));
}

}  // namespace

std::optional<fs::path> settings_path() {
    auto folder = client::settings_folder();
    if (!folder) return std::nullopt;
    return *folder / "client.json";
}

std::optional<std::vector<std::string>> parse_saved(std::string_view text) {
    auto value = protocol::parse_json(text);
    if (!value) return std::nullopt;
    if (value->is_object()) {
        const protocol::JsonValue* rooms = nullptr;
        for (const auto& member : value->members) {
            if (member.name != "recent_rooms") continue;
            if (rooms != nullptr) return std::nullopt;  // given twice
            rooms = &member.value;
        }
        if (rooms == nullptr) return std::vector<std::string>{};
        return strings_of(*rooms);
    }
    // The record written as a sequence of its one field.
    if (value->is_array()) {
        if (value->elements.empty()) return std::vector<std::string>{};
        if (value->elements.size() != 1) return std::nullopt;
        return strings_of(value->elements.front());
    }
    return std::nullopt;
}

std::vector<std::string> load_recent_rooms() {
    auto path = settings_path();
    if (!path) return {};
    return read_saved_rooms(*path).rooms;
}

std::string saved_text(const std::vector<std::string>& rooms) {
    std::string out = "{\n  \"recent_rooms\": [";
    for (size_t i = 0; i < rooms.size(); ++i) {
        out += "\n    ";
        protocol::append_json_string(out, rooms[i]);
        if (i + 1 < rooms.size()) out += ',';
    }
    out += "\n  ]\n}";
    return out;
}

std::vector<std::string> with_room_first(std::vector<std::string> rooms, std::string_view room) {
    std::erase_if(rooms, [&](const std::string& saved) { return same_room(saved, room); });
    rooms.insert(rooms.begin(), std::string(room));
    if (rooms.size() > kMaxRecentRooms) rooms.resize(kMaxRecentRooms);
    return rooms;
}

void remember_room(std::string_view room) {
    auto path = settings_path();
    if (!path) return;
    const SavedRooms saved = read_saved_rooms(*path);
    // The file stays as it is, and the log says why the room is not in it.
    if (saved.kept_because) {
        log_not_remembered(*path, platform::files::to_string(*saved.kept_because));
        return;
    }
    const auto rooms = with_room_first(saved.rooms, room);
    std::error_code ignored;
    if (path->has_parent_path()) fs::create_directories(path->parent_path(), ignored);
    // Written beside the file and moved over it where that can be done, so
    // that a crash or the window's close in the middle never leaves a
    // half-written list; a failure leaves the file as it was, the share goes
    // on, and the log says the room was not remembered.
    if (auto written = platform::files::write_disk_file(*path, saved_text(rooms)); !written)
        log_not_remembered(*path, platform::files::to_string(written.error()));
}

}  // namespace client_ui
