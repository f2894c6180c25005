#pragma once
// A private X server for a test suite whose cases fork: the children share it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "platform/dxgi/testing/xvfb.h"

namespace platform::webview {

class XvfbSuite : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // "fast": the child is forked, so it shares this X server.
        GTEST_FLAG_SET(death_test_style, "fast");
        auto server = dxgi::testing::Xvfb::start();
        ASSERT_TRUE(server.has_value()) << server.error();
        xvfb = std::move(*server);
        setenv("DISPLAY", xvfb->display().c_str(), 1);
        setenv("NO_AT_BRIDGE", "1", 1);
    }
    static void TearDownTestSuite() { xvfb.reset(); }
    static inline std::unique_ptr<dxgi::testing::Xvfb> xvfb;
};

}  // namespace platform::webview
