#include "test-support/private_network.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "test-support/scratch_folders.h"

namespace test_support {
namespace {

// Taking a turn with real peers leaves nothing in the temporary folder,
// whoever runs the tests.
TEST(PrivateNetwork, LeavesNothingInTheTemporaryFolder) {
    // The run inside the namespace has nothing more to do.
    if (std::getenv("LUMASPIRE_PRIVATE_NET") != nullptr) return;
    ScratchFolders scratch;
    int rerun_status = 0;
    EXPECT_FALSE(in_private_network(rerun_status));
    scratch.restore();
    EXPECT_EQ(rerun_status, 0) << "the test failed inside its namespace";
    EXPECT_EQ(ScratchFolders::left_in(scratch.temp()), std::vector<std::string>{}) << "left in the temporary folder";
}

}  // namespace
}  // namespace test_support
