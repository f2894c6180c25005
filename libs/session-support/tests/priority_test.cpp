/*
 * Checks that each call asks the fake process for the matching class and returns whether it
 * succeeded.
 */
#include "session-support/priority.h"

#include <gtest/gtest.h>
#include <platform/priority/fake.h>

namespace session_support {
namespace {

using platform::priority::PriorityClass;

TEST(SetLowPriority, AsksForTheClassAndSaysWhetherItWorked) {
    auto script = std::make_shared<platform::priority::fake::Script>();
    auto process = platform::priority::fake::make_process(script);
    EXPECT_TRUE(set_low_priority_with(*process, true));
    EXPECT_TRUE(set_low_priority_with(*process, false));
    // Even when refused, the request still reaches the fake, so the third call is recorded.
    script->failure = base::IoError::make(base::IoErrorKind::Other, "refused");
    EXPECT_FALSE(set_low_priority_with(*process, true));
    EXPECT_EQ(script->calls,
              (std::vector{PriorityClass::BelowNormal, PriorityClass::Normal, PriorityClass::BelowNormal}));
}

}  // namespace
}  // namespace session_support
