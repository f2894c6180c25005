// The scenarios against real peers run in their turn.
#include "private_network.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "test-support/changed_variables.h"

namespace rtc::testing {
namespace {

namespace fs = std::filesystem;

// In a temporary folder of the test's own, which every user may read, so
// the turn is the test's alone and no other test's turn is seen.
TEST(RealPeerScenario, RunsInItsTurn) {
    const fs::path folder = fs::temp_directory_path() / ("real-peer-scenario-" + std::to_string(getpid()));
    fs::create_directories(folder);
    fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);
    test_support::ChangedVariables turn_place;
    turn_place.change("LUMASPIRE_TURN_TMPDIR", folder.string());
    const auto verdict = run_in_private_network(
        [&] { return test_support::someone_holds_a_turn_on(folder.string()) ? "" : "ran without its turn"; });
    turn_place.restore();
    EXPECT_FALSE(test_support::someone_holds_a_turn_on(folder.string())) << "the turn outlived the scenario";
    fs::remove_all(folder);
    if (!verdict) GTEST_SKIP() << "network namespaces are not available here";
    EXPECT_EQ(*verdict, "");
}

}  // namespace
}  // namespace rtc::testing
