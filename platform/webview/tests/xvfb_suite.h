#pragma once
// A private X server for a test suite whose cases fork: the children share it,
// and a home and temporary folder of the suite's own, where GTK and WebKit
// keep what they keep (an empty ~/.cache otherwise left in the home).
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>

#include "platform/dxgi/testing/xvfb.h"
#include "test-support/scratch_folders.h"

namespace platform::webview {

class XvfbSuite : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // "fast": the child is forked, so it shares this X server.
        GTEST_FLAG_SET(death_test_style, "fast");
        folders.emplace(test_support::ScratchFolders::Home::Scratch);
        auto server = dxgi::testing::Xvfb::start();
        ASSERT_TRUE(server.has_value()) << server.error();
        xvfb = std::move(*server);
        setenv("DISPLAY", xvfb->display().c_str(), 1);
        setenv("NO_AT_BRIDGE", "1", 1);
    }
    static void TearDownTestSuite() {
        xvfb.reset();
        folders.reset();
    }
    static inline std::unique_ptr<dxgi::testing::Xvfb> xvfb;
    static inline std::optional<test_support::ScratchFolders> folders;
};

}  // namespace platform::webview
