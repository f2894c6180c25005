// The settings file: where it is, what reads as a list, the exact text
// written, and the remembering rules.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <fstream>
#include <future>
#include <iterator>
#include <thread>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "test-support/changed_variables.h"
#include "client-ui/recent_rooms.h"
#include "platform/files/testing/failing_calls.h"
#include "platform/files/testing/ordinary_user.h"
#include "ui_test_support.h"

namespace client_ui {
namespace {

namespace fs = std::filesystem;

TEST(SettingsPath, ChosenFromTheEnvironment) {
    test_support::ChangedVariables variables;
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
        variables.change("APPDATA", c.appdata);
        variables.change("XDG_CONFIG_HOME", c.xdg);
        variables.change("HOME", c.home);
        EXPECT_EQ(settings_path(), c.path) << c.appdata.value_or("-") << " " << c.xdg.value_or("-") << " "
                                           << c.home.value_or("-");
    }
}

TEST(SettingsPath, NoneMeansNoListAndNothingWritten) {
    test_support::ChangedVariables variables;
    variables.change("APPDATA", std::nullopt);
    variables.change("XDG_CONFIG_HOME", "");
    variables.change("HOME", std::nullopt);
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
        // Nothing the writer made is left beside it.
        for (const auto& entry : fs::recursive_directory_iterator(folder.dir()))
            EXPECT_EQ(entry.path().filename().string().find(".lumaspire-write-"), std::string::npos) << entry.path();
    }
}

using platform::files::testing::as_ordinary_user;
using platform::files::testing::Calls;
using platform::files::testing::fail_on_this_thread;

std::string mode_text(fs::perms perms) { return fmt::format("{:o}", static_cast<unsigned>(perms)); }

// Remembers the room on a thread of its own whose system calls of these
// kinds fail with `error`; the rest of the process goes on as before.
std::string remember_where_calls_fail(std::initializer_list<Calls> calls, int error) {
    std::string answer;
    std::thread([&] {
        if (!fail_on_this_thread(calls, error))
            answer = "the kernel refused the filter";
        else
            remember_room("room.local");
    }).join();
    return answer;
}

// The settings file as an ordinary user keeps it, and what remembering the
// room "room.local" leaves of it: the file the person can't write, or won't
// be read whole, stays as it was; one they can write is updated with the
// result of emptying and rewriting it (same owner, permissions and other
// names), but written beside it first where a file can be made there, and
// never through whatever stands at a name someone else may have chosen.
struct OrdinaryUserCase {
    const char* what;
    // Makes what stands in the settings folder (made, empty); answers what
    // went wrong, or nothing.
    std::string (*make)(const fs::path& file);
    std::vector<std::string> read;
    // Remembers "room.local"; answers what went wrong, or nothing.
    std::string (*remember)();
    // What must be there afterwards; answers what is wrong, or nothing.
    std::string (*check)(const fs::path& file);
};

std::string remember_plainly() {
    remember_room("room.local");
    return "";
}

std::string write_file(const fs::path& file, const std::string& text, fs::perms perms) {
    std::ofstream(file, std::ios::binary) << text;
    fs::permissions(file, perms);
    return fs::exists(file) ? "" : "could not make " + file.string();
}

std::string holds(const fs::path& file, const std::string& expected) {
    const std::string now = read_all(file);
    if (now == expected) return "";
    return file.filename().string() + " holds " + (now.size() > 200 ? std::to_string(now.size()) + " bytes" : now);
}

std::string has_mode(const fs::path& file, fs::perms expected) {
    const auto now = fs::status(file).permissions();
    if (now == expected) return "";
    return file.filename().string() + " has mode " + mode_text(now) + ", not " + mode_text(expected);
}

constexpr auto kOwnerOnly = fs::perms::owner_read | fs::perms::owner_write;
constexpr auto kEveryoneReads = kOwnerOnly | fs::perms::group_read | fs::perms::others_read;
constexpr auto kFolderReadOnly = fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                 fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec;
// Larger than the window will read, though it reads as a list.
std::string huge_list() { return saved_text({"a"}) + std::string(kMaxSettingsBytes, ' '); }

const OrdinaryUserCase kOrdinaryUserCases[] = {
    {"a file of mode 644 is updated",
     [](const fs::path& file) { return write_file(file, saved_text({"a"}), kEveryoneReads); }, {"a"},
     remember_plainly,
     [](const fs::path& file) {
         return holds(file, saved_text({"room.local", "a"})) + has_mode(file, kEveryoneReads);
     }},
    {"a file its owner can't read is left as it was",
     [](const fs::path& file) { return write_file(file, saved_text({"a", "b"}), fs::perms::none); }, {},
     remember_plainly,
     [](const fs::path& file) {
         const std::string mode = has_mode(file, fs::perms::none);
         fs::permissions(file, fs::perms::owner_read);
         return mode + holds(file, saved_text({"a", "b"}));
     }},
    {"a file of mode 444 (the list pinned) is left as it was",
     [](const fs::path& file) {
         return write_file(file, saved_text({"a", "b"}), fs::perms::owner_read | fs::perms::group_read |
                                                             fs::perms::others_read);
     },
     {"a", "b"}, remember_plainly,
     [](const fs::path& file) {
         return holds(file, saved_text({"a", "b"})) +
                has_mode(file, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
     }},
    {"a writable file in a read-only folder is updated",
     [](const fs::path& file) {
         const std::string made = write_file(file, saved_text({"a"}), kEveryoneReads);
         fs::permissions(file.parent_path(), kFolderReadOnly);
         return made;
     },
     {"a"}, remember_plainly,
     [](const fs::path& file) {
         fs::permissions(file.parent_path(), fs::perms::owner_all);
         return holds(file, saved_text({"room.local", "a"})) + has_mode(file, kEveryoneReads);
     }},
    {"a file with another name (a hard link) is updated under both",
     [](const fs::path& file) {
         const std::string made = write_file(file, saved_text({"a"}), kEveryoneReads);
         fs::create_hard_link(file, file.parent_path() / "other-name.json");
         return made;
     },
     {"a"}, remember_plainly,
     [](const fs::path& file) {
         return holds(file, saved_text({"room.local", "a"})) +
                holds(file.parent_path() / "other-name.json", saved_text({"room.local", "a"})) +
                (fs::hard_link_count(file) == 2 ? "" : "the names came apart");
     }},
    // Nothing may narrow the new file's mode or remove it: what it was made
    // with is what stays to be seen, and no file may stay beside the list.
    {"a file kept private is never written into a file others can read",
     [](const fs::path& file) { return write_file(file, saved_text({"a"}), kOwnerOnly); }, {"a"},
     [] { return remember_where_calls_fail({Calls::ModeChanges, Calls::Removals}, EPERM); },
     [](const fs::path& file) {
         std::string wrong;
         for (const auto& entry : fs::directory_iterator(file.parent_path())) {
             const auto perms = entry.status().permissions();
             if (entry.path() != file || (perms & ~kOwnerOnly) != fs::perms::none)
                 wrong += entry.path().filename().string() + " (mode " + mode_text(perms) + ", " +
                          std::to_string(fs::file_size(entry.path())) + " bytes) is in the folder; ";
         }
         return wrong + holds(file, saved_text({"room.local", "a"})) + has_mode(file, kOwnerOnly);
     }},
    {"a named pipe at the name a temporary file once had is not opened",
     [](const fs::path& file) {
         const std::string made = write_file(file, saved_text({"a"}), kEveryoneReads);
         return ::mkfifo((file.string() + ".tmp").c_str(), 0666) == 0 ? made : "no pipe";
     },
     {"a"}, remember_plainly,
     [](const fs::path& file) {
         const bool pipe = fs::is_fifo(fs::symlink_status(file.string() + ".tmp"));
         return holds(file, saved_text({"room.local", "a"})) + (pipe ? "" : "the pipe is gone");
     }},
    {"a link at the name a temporary file once had is not followed",
     [](const fs::path& file) {
         const std::string made = write_file(file, saved_text({"a"}), kEveryoneReads) +
                                  write_file(file.parent_path() / "notes.txt", "mine", kEveryoneReads);
         fs::create_symlink("notes.txt", file.string() + ".tmp");
         return made;
     },
     {"a"}, remember_plainly,
     [](const fs::path& file) {
         const bool link = fs::is_symlink(file.string() + ".tmp");
         return holds(file.parent_path() / "notes.txt", "mine") +
                (fs::is_symlink(file) ? "client.json is a link; " : "") +
                holds(file, saved_text({"room.local", "a"})) + (link ? "" : "the link is gone");
     }},
    {"a file larger than the window reads is left as it was",
     [](const fs::path& file) { return write_file(file, huge_list(), kEveryoneReads); }, {}, remember_plainly,
     [](const fs::path& file) { return holds(file, huge_list()); }},
    {"a full disk leaves a file in a read-only folder as it was",
     [](const fs::path& file) {
         const std::string made = write_file(file, saved_text({"a"}), kEveryoneReads);
         fs::permissions(file.parent_path(), kFolderReadOnly);
         return made;
     },
     {"a"}, [] { return remember_where_calls_fail({Calls::Writes}, ENOSPC); },
     [](const fs::path& file) {
         fs::permissions(file.parent_path(), fs::perms::owner_all);
         return holds(file, saved_text({"a"}));
     }},
};

void PrintTo(const OrdinaryUserCase& c, std::ostream* out) { *out << c.what; }

class SavedFileOfAnOrdinaryUser : public ::testing::TestWithParam<OrdinaryUserCase> {};

// As the user "nobody" (root may write any file), each case in a child
// process that is ended if it still runs after 10 s.
TEST_P(SavedFileOfAnOrdinaryUser, IsWrittenAsTheSystemWritesAFile) {
    const OrdinaryUserCase& c = GetParam();
    const std::string answer = as_ordinary_user([&c]() -> std::string {
        ::umask(022);
        testing::SettingsFolder folder;
        fs::create_directories(folder.file().parent_path());
        if (std::string made = c.make(folder.file()); !made.empty()) return "setting up: " + made;
        const auto rooms = load_recent_rooms();
        std::string wrong;
        if (rooms != c.read) wrong = fmt::format("read as [{}]; ", fmt::join(rooms, ", "));
        wrong += c.remember();
        wrong += c.check(folder.file());
        return wrong;
    });
    EXPECT_EQ(answer, "") << c.what;
}

INSTANTIATE_TEST_SUITE_P(SavedFile, SavedFileOfAnOrdinaryUser, ::testing::ValuesIn(kOrdinaryUserCases),
                         [](const auto& info) {
                             // The case's words, each capitalised, letters and digits only.
                             std::string name;
                             bool word_start = true;
                             for (const char c : std::string_view(info.param.what)) {
                                 const bool alnum = std::isalnum(static_cast<unsigned char>(c)) != 0;
                                 if (alnum) name += word_start ? static_cast<char>(std::toupper(c)) : c;
                                 word_start = !alnum;
                             }
                             return name;
                         });

TEST(SavedFile, AFailedWriteLeavesTheFileAsItWas) {
    testing::SettingsFolder folder;
    remember_room("a");
    // The disk is full: the write fails.
    EXPECT_EQ(remember_where_calls_fail({Calls::Writes}, ENOSPC), "");
    EXPECT_EQ(read_all(folder.file()), saved_text({"a"}));
    // A file where the settings folder should be: nothing is written.
    testing::SettingsFolder other;
    std::ofstream(other.dir() / "Lumaspire") << "x";
    remember_room("c");
    EXPECT_EQ(load_recent_rooms(), std::vector<std::string>{});
}

// What remembering the room logs, without the line's time stamp.
std::string log_of_remembering(std::string_view room) {
    ::testing::internal::CaptureStderr();
    remember_room(room);
    const std::string log = ::testing::internal::GetCapturedStderr();
    return log.empty() ? log : log.substr(log.find("s] ") + 3);
}

// The share goes on when its room can't be remembered, and the log says so.
TEST(SavedFile, AWriteThatFailsIsLogged) {
    testing::SettingsFolder folder;
    EXPECT_EQ(log_of_remembering("a"), "");
    fs::remove_all(folder.dir() / "Lumaspire");
    std::ofstream(folder.dir() / "Lumaspire") << "x";
    EXPECT_EQ(log_of_remembering("b"),
              "can't remember the room in " + folder.file().string() + ": the file could not be written\n");
}

// What stands at the settings file's place, as an ordinary user has it: what
// keeps the room out is left as it was and logged as a failed write is; a
// missing or malformed file gets the room, without a word.
TEST(SavedFile, WhatKeepsTheRoomOutIsLogged) {
    const struct {
        const char* what;
        // Makes it; answers what went wrong, or nothing.
        std::string (*make)(const fs::path& file);
        // Why the room is not remembered; nothing when it is.
        const char* logged;
    } cases[] = {
        {"no file", [](const fs::path&) { return std::string(); }, ""},
        {"a malformed file", [](const fs::path& file) { return write_file(file, "{", kEveryoneReads); }, ""},
        {"a folder",
         [](const fs::path& file) { return std::string(fs::create_directory(file) ? "" : "could not make the folder"); },
         "not a file"},
        {"a named pipe",
         [](const fs::path& file) { return std::string(::mkfifo(file.c_str(), 0600) == 0 ? "" : "no pipe"); },
         "not a file"},
        // Reading the process's own memory from its start fails, for root too.
        {"a file whose read fails",
         [](const fs::path& file) {
             fs::create_symlink("/proc/self/mem", file);
             return std::string();
         },
         "the file can't be read"},
        {"a file its owner can't read",
         [](const fs::path& file) { return write_file(file, saved_text({"a"}), fs::perms::none); },
         "the file can't be read"},
        {"a file larger than the window reads",
         [](const fs::path& file) { return write_file(file, huge_list(), kEveryoneReads); }, "the file is too large"},
    };
    // What stands at the path: its type, and a file's size.
    const auto what_stands = [](const fs::path& file) {
        const auto status = fs::symlink_status(file);
        return fmt::format("type {}, {} bytes", static_cast<int>(status.type()),
                           fs::is_regular_file(status) ? fs::file_size(file) : 0);
    };
    for (const auto& c : cases) {
        // Root reads a file whatever its mode: as "nobody" then.
        const std::string answer = as_ordinary_user([&]() -> std::string {
            testing::SettingsFolder folder;
            fs::create_directories(folder.file().parent_path());
            if (std::string made = c.make(folder.file()); !made.empty()) return "setting up: " + made;
            const std::string before = what_stands(folder.file());
            const std::string logged = log_of_remembering("room.local");
            const std::string expected =
                *c.logged == '\0' ? "" : "can't remember the room in " + folder.file().string() + ": " + c.logged + "\n";
            std::string wrong = logged == expected ? "" : "logged \"" + logged + "\"; ";
            if (*c.logged == '\0') {
                wrong += holds(folder.file(), saved_text({"room.local"}));
            } else if (const std::string after = what_stands(folder.file()); after != before) {
                wrong += "it was " + before + ", it is " + after;
            }
            return wrong;
        });
        EXPECT_EQ(answer, "") << c.what;
    }
}

}  // namespace
}  // namespace client_ui
