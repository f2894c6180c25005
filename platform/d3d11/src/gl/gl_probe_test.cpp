// What looking for the GPU leaves in the process: each case runs in a
// freshly started copy of this program, so nothing an earlier test loaded
// can hide what the probe loads.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/d3d11/gl.h"

namespace platform::d3d11 {
namespace {

size_t running_threads() {
    size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++count;
    return count;
}

// A GL driver or the compiler of Mesa's software renderer mapped into the process.
bool driver_loaded() {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        if (line.find("_dri.so") != std::string::npos || line.find("libLLVM") != std::string::npos) return true;
    }
    return false;
}

class GlProbe : public ::testing::Test {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(GlProbe, ARefusedSoftwareRendererLeavesNoDriverLoadedAndNoThreadRunning) {
    EXPECT_EXIT(
        {
            const size_t before = running_threads();
            auto made = gl_api()->create_device();
            if (made) {
                std::fprintf(stderr, "this machine has a GPU: nothing to refuse\n");
                std::exit(0);
            }
            std::fprintf(stderr, "refused: %s\n", made.error().description.c_str());
            const bool loaded = driver_loaded();
            const size_t after = running_threads();
            if (loaded) std::fprintf(stderr, "a GL driver stays loaded\n");
            if (after != before) std::fprintf(stderr, "%zu threads before the probe, %zu after\n", before, after);
            std::exit(loaded || after != before ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(GlProbe, ADeviceLetGoTakesTheDriversThreadsWithIt) {
    EXPECT_EXIT(
        {
            const size_t before = running_threads();
            {
                auto made = gl_api({.allow_software_renderer = true})->create_device();
                if (!made) {
                    std::fprintf(stderr, "no device: %s\n", made.error().description.c_str());
                    std::exit(1);
                }
            }
            const size_t after = running_threads();
            if (after != before) std::fprintf(stderr, "%zu threads before the device, %zu after\n", before, after);
            std::exit(after != before ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace platform::d3d11
