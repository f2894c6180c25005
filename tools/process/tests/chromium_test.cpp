// Headless Chromium from its command, killed outright: nothing of it is left
// in the temporary folder once its profile is removed.
#include <gtest/gtest.h>
#include <process/child.h>
#include <process/chromium.h>
#include <real-peer-turn/real_peer_turn.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

namespace process {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

TEST(ChromiumProfile, AKilledBrowserLeavesNothingInTheTemporaryFolderOnceItsProfileIsRemoved) {
    if (access("/usr/bin/chromium", X_OK) != 0) GTEST_SKIP() << "chromium not installed";
    // Before the temporary folder changes: the turn is the test run's.
    const test_support::RealPeerTurn turn;
    const fs::path folder = fs::temp_directory_path() / ("chromium-command-" + std::to_string(getpid()));
    fs::create_directories(folder);
    const char* before = std::getenv("TMPDIR");
    const std::string kept = before != nullptr ? before : "";
    setenv("TMPDIR", folder.c_str(), 1);
    const fs::path profile = folder / "profile";
    {
        Child browser(chromium_command(profile, "about:blank"), ChildOptions{.log_file = folder / "chromium.log"});
        ASSERT_TRUE(browser.started());
        // Its singleton's socket is made once it runs.
        for (int i = 0; i < 600 && !fs::is_symlink(profile / "SingletonSocket"); ++i) std::this_thread::sleep_for(100ms);
        EXPECT_TRUE(fs::is_symlink(profile / "SingletonSocket")) << "chromium did not start";
        kill(browser.pid(), SIGKILL);
        EXPECT_TRUE(browser.wait(10s));
    }
    if (before != nullptr) {
        setenv("TMPDIR", kept.c_str(), 1);
    } else {
        unsetenv("TMPDIR");
    }
    remove_chromium_profile(profile);
    fs::remove(folder / "chromium.log");
    std::string left;
    for (const auto& entry : fs::directory_iterator(folder)) left += " " + entry.path().filename().string();
    EXPECT_EQ(left, "") << "left in the temporary folder";
    fs::remove_all(folder);
}

}  // namespace
}  // namespace process
