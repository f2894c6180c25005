// Headless Chromium from its command, killed outright: nothing of it is left
// in the temporary folder or the home once its profile is removed.
#include <gtest/gtest.h>
#include <process/child.h>
#include <process/chromium.h>
#include <real-peer-turn/real_peer_turn.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "test-support/scratch_folders.h"

namespace process {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using test_support::ScratchFolders;

TEST(ChromiumProfile, AKilledBrowserLeavesNothingInTheTemporaryFolderOrTheHomeOnceItsProfileIsRemoved) {
    if (access("/usr/bin/chromium", X_OK) != 0) GTEST_SKIP() << "chromium not installed";
    // Before the temporary folder changes: the turn is the test run's.
    const test_support::RealPeerTurn turn;
    ScratchFolders scratch(ScratchFolders::Home::Scratch);
    const fs::path profile = scratch.temp() / "profile";
    {
        Child browser(chromium_command(profile, "about:blank"),
                      ChildOptions{.log_file = scratch.temp() / "chromium.log"});
        ASSERT_TRUE(browser.started());
        // Its singleton's socket is made once it runs.
        for (int i = 0; i < 600 && !fs::is_symlink(profile / "SingletonSocket"); ++i) std::this_thread::sleep_for(100ms);
        EXPECT_TRUE(fs::is_symlink(profile / "SingletonSocket")) << "chromium did not start";
        kill(browser.pid(), SIGKILL);
        EXPECT_TRUE(browser.wait(10s));
    }
    scratch.restore();
    remove_chromium_profile(profile);
    fs::remove(scratch.temp() / "chromium.log");
    EXPECT_EQ(ScratchFolders::left_in(scratch.temp()), std::vector<std::string>{}) << "left in the temporary folder";
    EXPECT_EQ(ScratchFolders::left_in(scratch.home()), std::vector<std::string>{}) << "left in the home";
}

}  // namespace
}  // namespace process
