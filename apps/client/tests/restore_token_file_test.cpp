// The portal's restore token in the settings folder: kept between runs,
// the newest replacing the old, readable by its owner only.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "test-support/changed_variables.h"
#include "client/restore_token_file.h"
#include "client/settings_folder.h"
#include "platform/files/testing/scratch_folder.h"

namespace client {
namespace {

namespace fs = std::filesystem;
using platform::files::testing::ScratchFolder;

std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(RestoreTokenFile, TheNewestTokenIsKeptForTheOwnerOnly) {
    ScratchFolder folder;
    // The Lumaspire folder does not exist yet. load gives an empty string when there is no file,
    // and save creates the folder it needs.
    RestoreTokenFile tokens(folder / "Lumaspire" / "screen-choice-token");
    EXPECT_EQ(tokens.load(), "");
    tokens.save("first-token");
    tokens.save("b2c9f0e4-newest");
    // Only the last save survives. It is written with a trailing newline, which load strips again,
    // as a fresh RestoreTokenFile on the same path shows.
    EXPECT_EQ(read_all(tokens.path()), "b2c9f0e4-newest\n");
    EXPECT_EQ(RestoreTokenFile(tokens.path()).load(), "b2c9f0e4-newest");
    // It lets this user's programs share the screen without asking.
    EXPECT_EQ(fs::status(tokens.path()).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    // Saving an empty token deletes the file instead of writing an empty one, and load is empty
    // again afterwards.
    tokens.save("");
    EXPECT_FALSE(fs::exists(tokens.path()));
    EXPECT_EQ(tokens.load(), "");
}

TEST(RestoreTokenFile, AFailedWriteIsLoggedAndTheShareGoesOn) {
    ScratchFolder folder;
    // A plain file named Lumaspire stands where the folder should go, so save cannot create the
    // token's folder.
    std::ofstream(folder / "Lumaspire") << "a file where the folder would be";
    RestoreTokenFile tokens(folder / "Lumaspire" / "screen-choice-token");
    ::testing::internal::CaptureStderr();
    // save neither throws nor returns an error here. The failure shows only as a stderr line
    // naming the path and then the reason.
    tokens.save("token");
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("can't keep the screen chosen in the system's dialog in " + tokens.path().string() + ": "),
              std::string::npos)
        << log;
    EXPECT_EQ(tokens.load(), "");
}

TEST(RestoreTokenFile, LivesInTheSettingsFolderBesideTheSettingsFile) {
    // With APPDATA unset, the settings folder is Lumaspire under XDG_CONFIG_HOME.
    test_support::ChangedVariables variables;
    variables.change("APPDATA", std::nullopt);
    variables.change("XDG_CONFIG_HOME", "/config");
    EXPECT_EQ(settings_folder(), fs::path("/config/Lumaspire"));
    // The store is a RestoreTokenFile at screen-choice-token inside the settings folder.
    auto store = restore_token_store();
    ASSERT_NE(store, nullptr);
    EXPECT_EQ(dynamic_cast<RestoreTokenFile&>(*store).path(), fs::path("/config/Lumaspire/screen-choice-token"));
    variables.change("XDG_CONFIG_HOME", std::nullopt);
    variables.change("HOME", std::nullopt);
    // With neither XDG_CONFIG_HOME nor HOME set there is no settings folder, so
    // restore_token_store returns null.
    EXPECT_EQ(restore_token_store(), nullptr);
}

}  // namespace
}  // namespace client
