// Taking a turn: where the lock is taken, what is waited through, and what a
// turn that can't be had leaves the test.
#include "real-peer-turn/real_peer_turn.h"

#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "test-support/changed_variables.h"
#include "test-support/scratch_folders.h"

namespace test_support {
namespace {

namespace fs = std::filesystem;

// What a scripted set of calls was asked.
struct Asked {
    std::string opened;
    int locks = 0;
    int closes = 0;
};

// Answers as scripted. Its last lock answer is repeated, a hundred times at
// most, then the lock is held: a turn that would wait on forever ends.
class ScriptedCalls final : public TurnCalls {
public:
    ScriptedCalls(bool everyone_reads, std::expected<int, int> opened, std::vector<int> locks, Asked& asked)
        : everyone_reads_(everyone_reads), opened_(opened), locks_(std::move(locks)), asked_(asked) {}
    bool everyone_reads(const std::string&) override { return everyone_reads_; }
    std::expected<int, int> open_folder(const std::string& folder) override {
        asked_.opened = folder;
        return opened_;
    }
    int lock(int) override {
        const auto asked = static_cast<size_t>(asked_.locks++);
        if (asked >= 100) return 0;
        return asked < locks_.size() ? locks_[asked] : locks_.back();
    }
    void close(int) override { ++asked_.closes; }

private:
    bool everyone_reads_;
    std::expected<int, int> opened_;
    std::vector<int> locks_;
    Asked& asked_;
};

constexpr int kDescriptor = 7;
const TurnPlaces kPlaces{.temporary_folder = "/tmp/turns", .everyones_folder = "/"};

// Only a signal is waited through: any other failure is said once and the
// test runs without a turn, at once.
TEST(RealPeerTurn, WaitsThroughSignalsOnlyAndSaysATurnItCantHave) {
    const struct {
        const char* what;
        bool everyone_reads;
        std::expected<int, int> opened;
        std::vector<int> locks;
        std::string folder;
        int locks_asked;
        std::string said;
    } cases[] = {
        {"held at once", true, kDescriptor, {0}, "/tmp/turns", 1, ""},
        {"held after two signals", true, kDescriptor, {EINTR, EINTR, 0}, "/tmp/turns", 3, ""},
        {"no locks to be had", true, kDescriptor, {ENOLCK}, "", 1,
         "the real-peer tests run without turns: can't lock /tmp/turns: No locks available\n"},
        {"a signal, then no locks", true, kDescriptor, {EINTR, ENOLCK}, "", 2,
         "the real-peer tests run without turns: can't lock /tmp/turns: No locks available\n"},
        {"the root folder locked where the temporary folder hides", false, kDescriptor, {0}, "/", 1, ""},
        {"the root folder can't be opened", false, std::unexpected(EACCES), {0}, "", 0,
         "the real-peer tests run without turns: can't open /: Permission denied\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Asked asked;
        ::testing::internal::CaptureStderr();
        {
            RealPeerTurn turn(std::make_unique<ScriptedCalls>(c.everyone_reads, c.opened, c.locks, asked), kPlaces);
            EXPECT_EQ(turn.folder(), c.folder);
        }
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.said);
        EXPECT_EQ(asked.locks, c.locks_asked);
        // What was opened is closed, held or not.
        EXPECT_EQ(asked.closes, c.opened ? 1 : 0);
    }
}

// The temporary folder holds the turns only where every user may open it to
// lock it; elsewhere they are the root folder's (here a folder of the test's
// own), whoever takes them, root included.
TEST(RealPeerTurn, WhereNotEveryoneMayReadTheTemporaryFolderTurnsAreEveryones) {
    const fs::path scratch = fs::temp_directory_path() / ("real-peer-turn-" + std::to_string(getpid()));
    const fs::path everyones = scratch / "everyones";
    fs::create_directories(everyones);
    const struct {
        const char* what;
        mode_t mode;  // of the temporary folder; 0 makes none
        bool a_file;
        bool everyones_turn;
    } cases[] = {
        {"a folder every user may read", 0755, false, false},
        {"a folder that hides its listing", 0333, false, true},
        {"a folder that hides its listing, sticky as /tmp", 01733, false, true},
        {"a folder of its owner's alone", 0700, false, true},
        {"no folder", 0, false, true},
        {"a file", 0644, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path temporary = scratch / "temporary";
        if (c.a_file) {
            std::ofstream(temporary) << "x";
        } else if (c.mode != 0) {
            fs::create_directory(temporary);
        }
        if (c.mode != 0) {
            ASSERT_EQ(::chmod(temporary.c_str(), c.mode), 0);
        }
        const std::string expected = c.everyones_turn ? everyones.string() : temporary.string();
        {
            ::testing::internal::CaptureStderr();
            RealPeerTurn turn(system_turn_calls(),
                              {.temporary_folder = temporary.string(), .everyones_folder = everyones.string()});
            EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
            EXPECT_EQ(turn.folder(), expected);
            EXPECT_TRUE(someone_holds_a_turn_on(expected));
        }
        EXPECT_FALSE(someone_holds_a_turn_on(expected)) << "the turn outlived its holder";
        if (fs::exists(fs::symlink_status(temporary))) ::chmod(temporary.c_str(), 0700);
        fs::remove_all(temporary);
    }
    fs::remove_all(scratch);
}

// The system's calls, but a lock someone holds is answered at once
// (EWOULDBLOCK) instead of waited for.
class NonWaitingCalls final : public TurnCalls {
public:
    bool everyone_reads(const std::string& folder) override { return system_->everyone_reads(folder); }
    std::expected<int, int> open_folder(const std::string& folder) override { return system_->open_folder(folder); }
    int lock(int descriptor) override { return ::flock(descriptor, LOCK_EX | LOCK_NB) == 0 ? 0 : errno; }
    void close(int descriptor) override { system_->close(descriptor); }

private:
    std::unique_ptr<TurnCalls> system_ = system_turn_calls();
};

// The test command gives each run a temporary folder of its own and passes
// on the one it was started with: two runs at once still take turns.
TEST(RealPeerTurn, RunsWithTemporaryFoldersOfTheirOwnTakeTurnsOnTheOneTheyWereStartedWith) {
    const ScratchFolders scratch;
    const fs::path started = scratch.temp() / "started";
    const fs::path first_run = scratch.temp() / "first-run";
    const fs::path second_run = scratch.temp() / "second-run";
    for (const fs::path& folder : {started, first_run, second_run}) {
        fs::create_directory(folder);
        ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
    }
    ChangedVariables run;
    run.change("LUMASPIRE_TURN_TMPDIR", started.string());
    run.change("TMPDIR", first_run.string());
    const RealPeerTurn first;
    EXPECT_EQ(first.folder(), started.string());

    run.change("TMPDIR", second_run.string());
    ::testing::internal::CaptureStderr();
    {
        const RealPeerTurn second(std::make_unique<NonWaitingCalls>(), turn_places());
        EXPECT_EQ(second.folder(), "") << "the second run had a turn while the first held its own";
    }
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "the real-peer tests run without turns: can't lock " + started.string() +
                  ": Resource temporarily unavailable\n");
}

}  // namespace
}  // namespace test_support
