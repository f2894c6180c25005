// The settings file: where it is, what reads as a list, the exact text
// written, and the remembering rules.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "client-ui/recent_rooms.h"
#include "ui_test_support.h"

namespace client_ui {
namespace {

namespace fs = std::filesystem;

struct Env {
    const char* name;
    std::optional<std::string> saved;
    explicit Env(const char* n) : name(n) {
        if (const char* v = std::getenv(n)) saved = v;
    }
    ~Env() {
        if (saved)
            setenv(name, saved->c_str(), 1);
        else
            unsetenv(name);
    }
    void set(const std::optional<std::string>& value) const {
        if (value)
            setenv(name, value->c_str(), 1);
        else
            unsetenv(name);
    }
};

TEST(SettingsPath, ChosenFromTheEnvironment) {
    Env appdata("APPDATA"), xdg("XDG_CONFIG_HOME"), home("HOME");
    using O = std::optional<std::string>;
    const struct {
        O appdata, xdg, home;
        std::optional<fs::path> path;
    } cases[] = {
        {"/a", "/x", "/h", fs::path("/a/Lumaspire/client.json")},
        {"", "/x", "/h", fs::path("Lumaspire/client.json")},  // set, even empty
        {"/a/", std::nullopt, std::nullopt, fs::path("/a/Lumaspire/client.json")},
        {std::nullopt, "/x", "/h", fs::path("/x/Lumaspire/client.json")},
        {std::nullopt, "", "/h", fs::path("/h/.config/Lumaspire/client.json")},
        {std::nullopt, std::nullopt, "/h", fs::path("/h/.config/Lumaspire/client.json")},
        {std::nullopt, std::nullopt, "", fs::path(".config/Lumaspire/client.json")},
        {std::nullopt, "", std::nullopt, std::nullopt},
        {std::nullopt, std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        appdata.set(c.appdata);
        xdg.set(c.xdg);
        home.set(c.home);
        EXPECT_EQ(settings_path(), c.path) << c.appdata.value_or("-") << " " << c.xdg.value_or("-") << " "
                                           << c.home.value_or("-");
    }
}

TEST(SettingsPath, NoneMeansNoListAndNothingWritten) {
    Env appdata("APPDATA"), xdg("XDG_CONFIG_HOME"), home("HOME");
    appdata.set(std::nullopt);
    xdg.set("");
    home.set(std::nullopt);
    EXPECT_EQ(load_recent_rooms(), std::vector<std::string>{});
    remember_room("r");  // nowhere to write; nothing happens
    EXPECT_EQ(load_recent_rooms(), std::vector<std::string>{});
}

TEST(SavedRecord, WhatReadsAsAList) {
    using L = std::vector<std::string>;
    const struct {
        std::string text;
        std::optional<L> rooms;
    } cases[] = {
        {R"({"recent_rooms":["a","b"]})", L{"a", "b"}},
        {" \t\r\n{\"recent_rooms\": [\"a\"]}\n ", L{"a"}},
        {R"({"other":{"x":[1,null]},"recent_rooms":["a"],"more":1})", L{"a"}},
        {R"({})", L{}},
        {R"({"other":1})", L{}},
        {R"({"recent_rooms":[]})", L{}},
        {R"([["a","b"]])", L{"a", "b"}},
        {R"([])", L{}},
        {R"(["a","b"])", std::nullopt},
        {R"([["a"],["b"]])", std::nullopt},
        {R"({"recent_rooms":["a",null]})", std::nullopt},
        {R"({"recent_rooms":["a",1]})", std::nullopt},
        {R"({"recent_rooms":"a"})", std::nullopt},
        {R"({"recent_rooms":["a"],"recent_rooms":["b"]})", std::nullopt},
        {"\xEF\xBB\xBF{\"recent_rooms\":[\"a\"]}", std::nullopt},
        {"", std::nullopt},
        {R"({"recent_rooms":["a"]} x)", std::nullopt},
        {R"("a")", std::nullopt},
        {R"(null)", std::nullopt},
        {R"({"recent_rooms":["a"])", std::nullopt},
        // Many rooms are read whole, in order.
        {R"({"recent_rooms":["1","2","3","4","5","6","7"]})", L{"1", "2", "3", "4", "5", "6", "7"}},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_saved(c.text), c.rooms) << c.text;
}

TEST(SavedRecord, ThePrettyText) {
    EXPECT_EQ(saved_text({"room.local"}), "{\n  \"recent_rooms\": [\n    \"room.local\"\n  ]\n}");
    EXPECT_EQ(saved_text({"a \"q\" \\", "b\n\x01", "Zürich"}),
              "{\n  \"recent_rooms\": [\n    \"a \\\"q\\\" \\\\\",\n    \"b\\n\\u0001\",\n    \"Zürich\"\n  ]\n}");
}

TEST(SavedRecord, RememberingPutsTheRoomFirstWithoutCaseDuplicatesAndKeepsFive) {
    using L = std::vector<std::string>;
    const struct {
        L saved;
        std::string room;
        L after;
    } cases[] = {
        {{}, "a", {"a"}},
        {{"a", "B-room", "c"}, "b-ROOM", {"b-ROOM", "a", "c"}},
        {{"a", "A", "b"}, "a", {"a", "b"}},
        {{"1", "2", "3", "4", "5"}, "6", {"6", "1", "2", "3", "4"}},
        {{"1", "2", "3", "4", "5", "6", "7"}, "3", {"3", "1", "2", "4", "5"}},
        // Only ASCII letters fold: Ä and ä stay apart.
        {{"Äb"}, "äb", {"äb", "Äb"}},
        {{"room "}, "room", {"room", "room "}},
    };
    for (const auto& c : cases) EXPECT_EQ(with_room_first(c.saved, c.room), c.after) << c.room;
}

std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(SavedFile, SixSharesLeaveTheFiveNewestWrittenWhole) {
    testing::SettingsFolder folder;
    for (const char* room : {"r1", "r2", "r3", "r4", "r5", "r6"}) remember_room(room);
    EXPECT_EQ(load_recent_rooms(), (std::vector<std::string>{"r6", "r5", "r4", "r3", "r2"}));
    EXPECT_EQ(read_all(folder.file()), saved_text({"r6", "r5", "r4", "r3", "r2"}));
    // Written beside the file and renamed: nothing else is left in the folder.
    size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder.file().parent_path())) ++entries;
    EXPECT_EQ(entries, 1u);
}

TEST(SavedFile, OtherMembersAndAMalformedFileDoNotSurviveARewrite) {
    testing::SettingsFolder folder;
    fs::create_directories(folder.file().parent_path());
    std::ofstream(folder.file()) << R"({"theme":"dark","recent_rooms":["a"]})";
    EXPECT_EQ(load_recent_rooms(), std::vector<std::string>{"a"});
    remember_room("b");
    EXPECT_EQ(read_all(folder.file()), saved_text({"b", "a"}));

    std::ofstream(folder.file(), std::ios::trunc) << R"({"recent_rooms":["a",null]})";
    EXPECT_EQ(load_recent_rooms(), std::vector<std::string>{});
    remember_room("c");
    EXPECT_EQ(read_all(folder.file()), saved_text({"c"}));
}

TEST(SavedFile, AnUnreadableFileReadsAsNoRoomsAndNothingEscapes) {
    const struct {
        const char* what;
        void (*make)(const fs::path& file);
        // What remembering a room leaves at the file's place.
        bool folder_stays;
    } cases[] = {
        {"a folder", [](const fs::path& file) { fs::create_directories(file / "inside"); }, true},
        // Reading the process's own memory from its start fails with an I/O error.
        {"a file whose read fails", [](const fs::path& file) { fs::create_symlink("/proc/self/mem", file); }, false},
    };
    for (const auto& c : cases) {
        testing::SettingsFolder folder;
        fs::create_directories(folder.file().parent_path());
        c.make(folder.file());
        EXPECT_NO_THROW(EXPECT_EQ(load_recent_rooms(), std::vector<std::string>{}) << c.what) << c.what;
        EXPECT_NO_THROW(remember_room("room.local")) << c.what;
        EXPECT_EQ(fs::is_directory(folder.file()), c.folder_stays) << c.what;
        if (!c.folder_stays) EXPECT_EQ(load_recent_rooms(), std::vector<std::string>{"room.local"}) << c.what;
        // Nothing is left beside it.
        EXPECT_FALSE(fs::exists(folder.file().string() + ".tmp")) << c.what;
    }
}

TEST(SavedFile, AFailedWriteLeavesTheFileAsItWas) {
    testing::SettingsFolder folder;
    remember_room("a");
    // The temporary file's name is taken by a folder: the write fails.
    fs::create_directories(folder.file().string() + ".tmp");
    remember_room("b");
    EXPECT_EQ(read_all(folder.file()), saved_text({"a"}));
    // A folder where the settings folder should be: nothing is written.
    testing::SettingsFolder other;
    std::ofstream(other.dir() / "Lumaspire") << "x";
    remember_room("c");
    EXPECT_EQ(load_recent_rooms(), std::vector<std::string>{});
}

}  // namespace
}  // namespace client_ui
