#include "test-support/private_network.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace test_support {
namespace {

namespace fs = std::filesystem;

// Taking a turn with real peers leaves nothing in the temporary folder,
// whoever runs the tests.
TEST(PrivateNetwork, LeavesNothingInTheTemporaryFolder) {
    // The run inside the namespace has nothing more to do.
    if (std::getenv("LUMASPIRE_PRIVATE_NET") != nullptr) return;
    const char* before = std::getenv("TMPDIR");
    const std::string kept = before != nullptr ? before : "";
    const fs::path folder = fs::temp_directory_path() / ("private-network-" + std::to_string(getpid()));
    fs::create_directories(folder);
    setenv("TMPDIR", folder.c_str(), 1);
    int rerun_status = 0;
    EXPECT_FALSE(in_private_network(rerun_status));
    if (before != nullptr) {
        setenv("TMPDIR", kept.c_str(), 1);
    } else {
        unsetenv("TMPDIR");
    }
    EXPECT_EQ(rerun_status, 0) << "the test failed inside its namespace";
    std::string left;
    for (const auto& entry : fs::directory_iterator(folder)) left += " " + entry.path().filename().string();
    EXPECT_EQ(left, "") << "left in the temporary folder";
    fs::remove_all(folder);
}

}  // namespace
}  // namespace test_support
