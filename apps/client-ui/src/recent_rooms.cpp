#include "client-ui/recent_rooms.h"

#include <cstdlib>
#include <fstream>
#include <system_error>

#include "platform/files/disk_file.h"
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

// What reading the settings file found: the rooms, and whether the file may
// be written over. Only a missing file or one that was read (and perhaps
// not understood) may: a file that is there but can't be read, or isn't a
// file at all, still holds whatever its owner put there.
struct SavedRooms {
    std::vector<std::string> rooms;
    bool replaceable = false;
};

SavedRooms read_saved_rooms() {
    auto path = settings_path();
    if (!path) return {};
    auto text = platform::files::read_disk_file(*path);
    if (!text) return {.rooms = {}, .replaceable = text.error() == platform::files::ReadFileError::NotFound};
    return {.rooms = parse_saved(*text).value_or(std::vector<std::string>{}), .replaceable = true};
}

// Where writing the file must land: a symbolic link (into a dotfiles folder,
// say) is followed to the file it names, so the link stays a link.
fs::path write_target(fs::path path) {
    constexpr int kMaxLinks = 40;
    for (int links = 0; links < kMaxLinks; ++links) {
        std::error_code error;
        if (!fs::is_symlink(fs::symlink_status(path, error))) return path;
        fs::path target = fs::read_symlink(path, error);
        if (error) return path;
        path = target.is_absolute() ? target : path.parent_path() / target;
    }
    return path;
}

}  // namespace

std::optional<fs::path> settings_path() {
    fs::path base;
    if (const char* appdata = std::getenv("APPDATA")) {
        base = appdata;
    } else if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && *xdg != '\0') {
        base = xdg;
    } else if (const char* home = std::getenv("HOME")) {
        base = fs::path(home) / ".config";
    } else {
        return std::nullopt;
    }
    return base / "Lumaspire" / "client.json";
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

std::vector<std::string> load_recent_rooms() { return read_saved_rooms().rooms; }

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
    const SavedRooms saved = read_saved_rooms();
    if (!saved.replaceable) return;
    const auto rooms = with_room_first(saved.rooms, room);
    auto path = settings_path();
    if (!path) return;
    const fs::path file = write_target(*path);
    std::error_code ignored;
    if (file.has_parent_path()) fs::create_directories(file.parent_path(), ignored);
    // Written beside the file and renamed over it, so that a crash or the
    // window's close in the middle never leaves a half-written list.
    fs::path temporary = file;
    temporary += ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        const std::string text = saved_text(rooms);
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        out.flush();
        if (!out) {
            out.close();
            fs::remove(temporary, ignored);
            return;
        }
    }
    // The new file keeps the old one's permissions (a list kept private
    // stays private).
    if (const auto old = fs::status(file, ignored); fs::is_regular_file(old))
        fs::permissions(temporary, old.permissions(), ignored);
    fs::rename(temporary, file, ignored);
    if (ignored) fs::remove(temporary, ignored);
}

}  // namespace client_ui
