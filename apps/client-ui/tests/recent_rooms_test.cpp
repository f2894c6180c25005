// The settings file: where it is, what reads as a list, the exact text
// written, and the remembering rules.
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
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

// Loads the list and remembers a room, each within a bound: a read that
// waits (on a named pipe without a writer) is released and reported.
std::vector<std::string> load_then_remember(const fs::path& file, std::string_view room) {
    const auto bounded = [&](auto step) {
        auto done = std::async(std::launch::async, step);
        if (done.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            ADD_FAILURE() << "still waiting on the settings file after 10 s";
            const int writer = ::open(file.c_str(), O_WRONLY | O_NONBLOCK);
            if (writer >= 0) ::close(writer);
        }
        return done.get();
    };
    auto rooms = bounded([] { return load_recent_rooms(); });
    bounded([&] {
        remember_room(room);
        return 0;
    });
    return rooms;
}

// What a person may have at the settings file's place: what the window reads
// from it and what remembering a room leaves there. Only a missing file or a
// file that was read is written, and then through a link to its target.
TEST(SavedFile, WhatStandsAtThePathIsReadOrLeftAsItWas) {
    using L = std::vector<std::string>;
    const struct {
        const char* what;
        void (*make)(const fs::path& file, const fs::path& dir);
        L read;
        void (*check)(const fs::path& file, const fs::path& dir);
    } cases[] = {
        {"a folder", [](const fs::path& file, const fs::path&) { fs::create_directories(file / "inside"); }, L{},
         [](const fs::path& file, const fs::path&) { EXPECT_TRUE(fs::is_directory(file / "inside")); }},
        // Reading the process's own memory from its start fails with an I/O error.
        {"a file whose read fails",
         [](const fs::path& file, const fs::path&) { fs::create_symlink("/proc/self/mem", file); }, L{},
         [](const fs::path& file, const fs::path&) {
             ASSERT_TRUE(fs::is_symlink(file));
             EXPECT_EQ(fs::read_symlink(file), "/proc/self/mem");
         }},
        {"a named pipe", [](const fs::path& file, const fs::path&) { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); },
         L{}, [](const fs::path& file, const fs::path&) { EXPECT_TRUE(fs::is_fifo(fs::symlink_status(file))); }},
        {"a link into a dotfiles folder",
         [](const fs::path& file, const fs::path& dir) {
             fs::create_directories(dir / "dotfiles");
             std::ofstream(dir / "dotfiles" / "lumaspire.json") << R"({"recent_rooms":["a"]})";
             fs::create_symlink("../dotfiles/lumaspire.json", file);
         },
         L{"a"},
         [](const fs::path& file, const fs::path& dir) {
             EXPECT_TRUE(fs::is_symlink(file));
             EXPECT_EQ(read_all(dir / "dotfiles" / "lumaspire.json"), saved_text({"room.local", "a"}));
         }},
        {"a link to a file not made yet",
         [](const fs::path& file, const fs::path& dir) {
             fs::create_directories(dir / "dotfiles");
             fs::create_symlink(dir / "dotfiles" / "lumaspire.json", file);
         },
         L{},
         [](const fs::path& file, const fs::path& dir) {
             EXPECT_TRUE(fs::is_symlink(file));
             EXPECT_EQ(read_all(dir / "dotfiles" / "lumaspire.json"), saved_text({"room.local"}));
         }},
        {"a file kept private",
         [](const fs::path& file, const fs::path&) {
             std::ofstream(file) << R"({"recent_rooms":["a"]})";
             fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
         },
         L{"a"},
         [](const fs::path& file, const fs::path&) {
             EXPECT_EQ(read_all(file), saved_text({"room.local", "a"}));
             EXPECT_EQ(fs::status(file).permissions(), fs::perms::owner_read | fs::perms::owner_write);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testing::SettingsFolder folder;
        fs::create_directories(folder.file().parent_path());
        c.make(folder.file(), folder.dir());
        EXPECT_NO_THROW(EXPECT_EQ(load_then_remember(folder.file(), "room.local"), c.read));
        c.check(folder.file(), folder.dir());
        // Nothing is left beside it.
        EXPECT_FALSE(fs::exists(folder.file().string() + ".tmp"));
        EXPECT_FALSE(fs::exists(folder.dir() / "dotfiles" / "lumaspire.json.tmp"));
    }
}

// Runs `body` in a child process as the user "nobody" when we are root (root
// reads a file whatever its mode), else as ourselves. Answers what `body`
// answered: empty when all went well.
std::string as_ordinary_user(std::string (*body)()) {
    int fds[2];
    if (::pipe(fds) != 0) return "no pipe";
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(fds[0]);
        std::string answer;
        if (::geteuid() == 0) {
            const passwd* nobody = ::getpwnam("nobody");
            if (!nobody || ::setgroups(0, nullptr) != 0 || ::setgid(nobody->pw_gid) != 0 ||
                ::setuid(nobody->pw_uid) != 0)
                answer = "can't become nobody";
        }
        if (answer.empty()) answer = body();
        (void)!::write(fds[1], answer.data(), answer.size());
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string answer;
    char chunk[512];
    ssize_t got;
    while ((got = ::read(fds[0], chunk, sizeof chunk)) > 0) answer.append(chunk, static_cast<size_t>(got));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) answer += " (the child did not end normally)";
    return answer;
}

TEST(SavedFile, AFileItsOwnerCantReadIsLeftAsItWas) {
    const std::string answer = as_ordinary_user([]() -> std::string {
        testing::SettingsFolder folder;
        fs::create_directories(folder.file().parent_path());
        const std::string saved = saved_text({"a", "b"});
        std::ofstream(folder.file()) << saved;
        fs::permissions(folder.file(), fs::perms::none);
        if (!load_recent_rooms().empty()) return "an unreadable file read as rooms";
        remember_room("room.local");
        if (fs::status(folder.file()).permissions() != fs::perms::none) return "the file's mode changed";
        fs::permissions(folder.file(), fs::perms::owner_read);
        if (const std::string now = read_all(folder.file()); now != saved) return "the file now holds: " + now;
        return "";
    });
    EXPECT_EQ(answer, "");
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
