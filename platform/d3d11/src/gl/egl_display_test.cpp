// Choosing EGL's device: a GPU before anything else, a software device only
// when allowed.
#include "gl/egl_display.h"

#include <gtest/gtest.h>

#include <vector>

namespace platform::d3d11::gl {
namespace {

// Extension strings shaped like EGL's device strings: kSoftware carries Mesa's software marker,
// kGpu does not, and kPlain stands for a device that reports no extensions.
constexpr std::string_view kSoftware = "EGL_MESA_device_software EGL_EXT_device_drm_render_node";
constexpr std::string_view kGpu = "EGL_EXT_device_drm EGL_EXT_device_drm_render_node";
constexpr std::string_view kPlain = "";

TEST(EglDevice, SoftwareDevicesAreTheOnesMesaMarks) {
    EXPECT_TRUE(is_software_device(kSoftware));
    EXPECT_TRUE(is_software_device("EGL_MESA_device_software"));
    EXPECT_FALSE(is_software_device(kGpu));
    EXPECT_FALSE(is_software_device(kPlain));
    // A longer token that only begins with the marker does not count as the marker.
    EXPECT_FALSE(is_software_device("EGL_MESA_device_software_not"));
}

TEST(EglDevice, TheFirstGpuIsChosenAndASoftwareDeviceOnlyWhenAllowed) {
    struct Case {
        std::vector<std::string_view> devices;
        bool allow_software;
        std::optional<size_t> chosen;
    };
    // Each row gives a device list, whether software is allowed, and the expected index. The
    // {kSoftware, kPlain, kGpu} row expects 1, because an empty string counts as a GPU.
    const Case cases[] = {
        {{}, false, std::nullopt},
        {{}, true, std::nullopt},
        {{kSoftware}, false, std::nullopt},
        {{kSoftware}, true, 0},
        {{kSoftware, kGpu}, false, 1},
        {{kSoftware, kGpu}, true, 1},
        {{kGpu, kPlain}, false, 0},
        {{kSoftware, kSoftware}, true, 0},
        {{kSoftware, kPlain, kGpu}, false, 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(choose_device(c.devices, c.allow_software), c.chosen)
            << c.devices.size() << " devices, software allowed " << c.allow_software;
    }
}

}  // namespace
}  // namespace platform::d3d11::gl
