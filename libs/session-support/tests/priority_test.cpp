#include "session-support/priority.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

namespace session_support {
namespace {

TEST(SetLowPriority, LowersThisThread) {
    EXPECT_TRUE(set_low_priority(true));
    EXPECT_GT(getpriority(PRIO_PROCESS, 0), 0);
    (void)set_low_priority(false);  // may fail without privileges, as callers accept
}

}  // namespace
}  // namespace session_support
