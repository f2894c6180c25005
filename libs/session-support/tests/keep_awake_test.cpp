/*
 * Checks the order of power calls recorded by a scripted fake: creation, both sets, the release
 * order on each failure path and on destruction, and that a moved-from holder releases nothing.
 */
#include "session-support/keep_awake.h"

#include <gtest/gtest.h>
#include <platform/power/fake.h>

namespace session_support {
namespace {

using platform::power::fake::Script;
using Calls = std::vector<std::string>;

// The fake records the reason after "create", as the expected calls show.
constexpr const char* kReason = "Sharing the screen to a room";

struct Fixture {
    std::shared_ptr<Script> script = std::make_shared<Script>();
    std::unique_ptr<platform::power::PowerRequests> requests = platform::power::fake::make_power_requests(script);
};

TEST(KeepAwake, HoldsBothRequestsAndReleasesInOrder) {
    Fixture f;
    {
        auto awake = keep_awake_with(*f.requests, kReason);
        ASSERT_TRUE(awake);
        EXPECT_EQ(f.script->calls,
                  (Calls{"create Sharing the screen to a room", "set system", "set display"}));
        // Cleared so that only the calls made when awake goes out of scope remain.
        f.script->calls.clear();
    }
    EXPECT_EQ(f.script->calls, (Calls{"clear system", "clear display", "close"}));
}

TEST(KeepAwake, FailedDisplayRequestUndoesTheSystemRequest) {
    Fixture f;
    f.script->failing = {"set display"};
    auto awake = keep_awake_with(*f.requests, kReason);
    ASSERT_FALSE(awake);
    // The error is "power request: " followed by the fake's text for the failed call.
    EXPECT_EQ(awake.error(), "power request: set display failed (os error 5)");
    EXPECT_EQ(f.script->calls, (Calls{"create Sharing the screen to a room", "set system", "set display",
                                      "clear system", "clear display", "close"}));
}

TEST(KeepAwake, FailedSystemRequestSkipsTheDisplay) {
    Fixture f;
    f.script->failing = {"set system"};
    auto awake = keep_awake_with(*f.requests, kReason);
    ASSERT_FALSE(awake);
    EXPECT_EQ(awake.error(), "power request: set system failed (os error 5)");
    // Release clears both types unconditionally, so "clear display" appears though the display was
    // never set.
    EXPECT_EQ(f.script->calls, (Calls{"create Sharing the screen to a room", "set system", "clear system",
                                      "clear display", "close"}));
}

TEST(KeepAwake, FailedCreateHasNothingToRelease) {
    Fixture f;
    f.script->failing = {"create"};
    auto awake = keep_awake_with(*f.requests, kReason);
    ASSERT_FALSE(awake);
    EXPECT_EQ(awake.error(), "power request: create failed (os error 5)");
    EXPECT_EQ(f.script->calls, (Calls{"create Sharing the screen to a room"}));
}

TEST(KeepAwake, ReleaseFailuresDoNotStopTheLaterSteps) {
    Fixture f;
    f.script->failing = {"clear system", "clear display"};
    {
        auto awake = keep_awake_with(*f.requests, kReason);
        ASSERT_TRUE(awake);
        f.script->calls.clear();
    }
    // The failing clears are ignored, so close still follows them.
    EXPECT_EQ(f.script->calls, (Calls{"clear system", "clear display", "close"}));
}

TEST(KeepAwake, MovedFromHoldsNothing) {
    Fixture f;
    {
        auto awake = keep_awake_with(*f.requests, kReason);
        ASSERT_TRUE(awake);
        KeepAwake moved = std::move(*awake);
        f.script->calls.clear();
    }
    // Only one release sequence appears: the moved-from awake holds no request, so its destructor
    // does nothing.
    EXPECT_EQ(f.script->calls, (Calls{"clear system", "clear display", "close"}));
}

}  // namespace
}  // namespace session_support
