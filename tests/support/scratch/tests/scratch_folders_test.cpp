/*
 * Checks that ScratchFolders points TMPDIR, HOME and the XDG_* variables at its own folders and
 * puts them back, set or unset, when it goes or on restore. It also checks that it removes its
 * folders, and that left_in lists what is below a folder, sorted, without following links.
 */
#include "test-support/scratch_folders.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace test_support {
namespace {

namespace fs = std::filesystem;

std::optional<std::string> variable(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
}

TEST(ScratchFolders, PutBackWhatTheVariablesHeldSetOrUnsetAndGoWithTheirFolders) {
    // Whatever the run itself had comes back with the outer one.
    ScratchFolders outer(ScratchFolders::Home::Scratch);
    // Set after outer was made, so the inner object saves this value and restores it when it goes.
    setenv("XDG_CONFIG_HOME", "/config/before", 1);
    fs::path root;
    {
        ScratchFolders scratch(ScratchFolders::Home::Scratch);
        // temp() is root/tmp, so its parent is the root the destructor must remove.
        root = scratch.temp().parent_path();
        EXPECT_EQ(variable("TMPDIR"), scratch.temp().string());
        EXPECT_EQ(variable("HOME"), scratch.home().string());
        EXPECT_EQ(variable("XDG_CONFIG_HOME"), std::nullopt);
        EXPECT_EQ(variable("XDG_RUNTIME_DIR"), std::nullopt);
        EXPECT_TRUE(fs::is_directory(scratch.temp()));
        EXPECT_TRUE(fs::is_directory(scratch.home()));
        // The inner root lands in outer's temp folder because TMPDIR points there when the inner
        // one is made.
        EXPECT_EQ(root.parent_path(), outer.temp());
        // Outer unset XDG_CACHE_HOME, so the inner object saved it as unset and unsets it again
        // when it goes, dropping this value.
        setenv("XDG_CACHE_HOME", "/cache/during", 1);
    }
    EXPECT_EQ(variable("TMPDIR"), outer.temp().string());
    EXPECT_EQ(variable("HOME"), outer.home().string());
    EXPECT_EQ(variable("XDG_CONFIG_HOME"), "/config/before");
    EXPECT_EQ(variable("XDG_CACHE_HOME"), std::nullopt);
    EXPECT_FALSE(fs::exists(root));
}

TEST(ScratchFolders, WithTheHomeKeptChangeOnlyTheTemporaryFolderAndRestoreOnRequest) {
    const auto home = variable("HOME");
    const auto temp = variable("TMPDIR");
    ScratchFolders scratch;
    EXPECT_TRUE(scratch.home().empty());
    EXPECT_EQ(variable("HOME"), home);
    EXPECT_EQ(variable("TMPDIR"), scratch.temp().string());
    // restore puts TMPDIR back, but the folder itself stays until scratch goes.
    scratch.restore();
    EXPECT_EQ(variable("TMPDIR"), temp);
    EXPECT_TRUE(fs::is_directory(scratch.temp()));
}

TEST(ScratchFolders, ListEverythingLeftBelowAFolderWithoutFollowingLinks) {
    ScratchFolders scratch;
    EXPECT_EQ(ScratchFolders::left_in(scratch.temp()), std::vector<std::string>{});
    fs::create_directories(scratch.temp() / "a" / "b");
    std::ofstream(scratch.temp() / "a" / "b" / "file") << "x";
    // The link to / is listed but not entered; following it would walk the whole file system.
    fs::create_directory_symlink("/", scratch.temp() / "link");
    EXPECT_EQ(ScratchFolders::left_in(scratch.temp()), (std::vector<std::string>{"a", "a/b", "a/b/file", "link"}));
}

}  // namespace
}  // namespace test_support
