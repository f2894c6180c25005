#pragma once
// Whole-system tests run in a network namespace of their own with only
// loopback up, so nothing they start can reach anything else.

namespace test_support {

// True inside the private namespace. Outside, runs the current test again in
// one (unshare -n, only `lo` up) and returns false; the caller then returns
// after checking `rerun_status` is 0.
bool in_private_network(int& rerun_status);

}  // namespace test_support

#define LUMASPIRE_RUN_IN_PRIVATE_NETWORK()                                        \
    do {                                                                          \
        int rerun_status = 0;                                                     \
        if (!::test_support::in_private_network(rerun_status)) {                  \
            EXPECT_EQ(rerun_status, 0) << "the test failed inside its namespace"; \
            return;                                                               \
        }                                                                         \
    } while (0)
