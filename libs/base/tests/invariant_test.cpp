/*
 * Checks that a failed ensure prints its message to stderr and ends only the thread it ran on. The
 * code after it never runs, while the test itself goes on.
 */
#include "base/invariant.h"
#include "base/thread.h"

#include <gtest/gtest.h>

#include <atomic>

TEST(BrokenInvariant, EndsOnlyTheThreadItHappensOn) {
    std::atomic<bool> after{false};
    testing::internal::CaptureStderr();
    auto t = base::spawn_named("worker", [&] {
        base::ensure(false, "the queue lost an item");
        after = true;
    });
    t.join();
    EXPECT_FALSE(after);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "the queue lost an item\n");
}
