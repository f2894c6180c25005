/*
 * Checks that an absent optional compares unequal to the same value set explicitly, and that it
 * renders as None.
 */
#include "encode/encoder_settings.h"

#include <gtest/gtest.h>

namespace encode {
namespace {

TEST(EncoderSettings, AbsentOptionDiffersFromPresentDefault) {
    EncoderSettings a{.width = 640, .height = 360, .fps = 15, .bitrate_kbps = 500, .threads = 1};
    EncoderSettings b = a;
    EXPECT_EQ(a, b);
    // 8 is the value VP8 uses when cpu_used is absent, yet setting it explicitly still makes b
    // differ from a.
    b.cpu_used = 8;
    EXPECT_NE(a, b);
    EXPECT_EQ(debug_string(b),
              "EncoderSettings { cpu_used: Some(8), static_threshold: None, keyframe_max_q: None, "
              "screen_content: None, width: 640, height: 360, fps: 15, bitrate_kbps: 500, "
              "threads: 1 }");
}

}  // namespace
}  // namespace encode
