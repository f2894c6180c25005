/*
 * For one example of each EncoderError alternative, checks the display text from to_string and
 * through fmt, and the debug text.
 */
#include "encode/encoder_error.h"

#include <gtest/gtest.h>

namespace encode {
namespace {

using base::VideoCodec;

// One row per alternative: the error together with its expected display and debug renderings.
struct ErrorCase {
    EncoderError error;
    const char* display;
    const char* debug;
};

TEST(EncoderError, DisplayAndDebugTexts) {
    const ErrorCase cases[] = {
        {{EncoderError::Unsupported{"encode", VideoCodec::H264}},
         "this build can't encode h264",
         "Unsupported(\"encode\", H264)"},
        {{EncoderError::InvalidSettings{"bitrate must be positive"}},
         "invalid encoder settings: bitrate must be positive",
         "InvalidSettings(\"bitrate must be positive\")"},
        {{EncoderError::SizeMismatch{media::Size{1280, 720}, media::Size{1920, 1080}}},
         "frame is (1280, 720), encoder was configured for (1920, 1080)",
         "SizeMismatch { got: (1280, 720), want: (1920, 1080) }"},
        {{EncoderError::Codec{VideoCodec::Vp8, "enc_init", "Invalid parameter (g_w out of range)"}},
         "vp8 enc_init: Invalid parameter (g_w out of range)",
         "Codec { codec: Vp8, op: \"enc_init\", message: \"Invalid parameter (g_w out of range)\" }"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(to_string(c.error), c.display);
        // Formatting with fmt must give the same display text as to_string.
        EXPECT_EQ(fmt::format("{}", c.error), c.display);
        EXPECT_EQ(debug_string(c.error), c.debug);
    }
}

}  // namespace
}  // namespace encode
