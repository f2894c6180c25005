// The software encoder (libx264 here) and the asynchronous path, read back by ffprobe.
#include <gtest/gtest.h>

#include <set>

#include "codec-h264/h264_encoder.h"
#include "support.h"

namespace h264 {
namespace {

using namespace testing_support;

// The runtime is built on the libav-backed API and the system clock. The software encoder here is
// libx264, although its description still names Windows' encoder.
std::shared_ptr<MfRuntime> real_runtime() {
    return std::make_shared<MfRuntime>(platform::mf::libav_api(), base::system_clock());
}

TEST(RealEncode, ConstrainedBaselineWithIdrExactlyWhereForced) {
    constexpr uint32_t kWidth = 640, kHeight = 360, kFrames = 60;
    auto encoder = H264Encoder::software(settings(kWidth, kHeight), std::nullopt, real_runtime());
    ASSERT_TRUE(encoder) << to_string(encoder.error());
    EXPECT_EQ(encoder->description(), "software: Windows' encoder");
    StreamFile file(temp_path("forced.h264"));
    // Frames 0, 20 and 45 are forced keyframes. Every other frame must come out as a non-keyframe,
    // so the encoder inserts no keyframes of its own within 60 frames.
    const std::set<uint32_t> forced{0, 20, 45};
    for (uint32_t i = 0; i < kFrames; ++i) {
        // The picture changes with each frame index, so the frames are not identical.
        const auto picture = text_page(kWidth, kHeight, i * 3);
        auto frame = encoder->encode(picture.view(), at_frame(i, 30), forced.contains(i));
        ASSERT_TRUE(frame) << to_string(frame.error());
        ASSERT_TRUE(*frame) << "no output for frame " << i;
        EXPECT_EQ((*frame)->keyframe, forced.contains(i)) << i;
        if ((*frame)->keyframe) {
            // The parameter sets lead every keyframe.
            ASSERT_GE((*frame)->data.size(), 5u);
            // This reads byte 4 as the first NAL header, after a 4-byte start code. Its low five
            // bits are the H.264 NAL unit type, and 7 is a sequence parameter set.
            EXPECT_EQ((*frame)->data[4] & 0x1F, 7) << i;
        }
        file.add((*frame)->data);
    }
    const auto probed = probe_h264(file.close());
    EXPECT_EQ(probed.profile, "Constrained Baseline");
    ASSERT_EQ(probed.frames.size(), kFrames);
    for (uint32_t i = 0; i < kFrames; ++i) {
        EXPECT_EQ(probed.frames[i].keyframe, forced.contains(i)) << i;
        // Constrained Baseline has no B-frames, and each decoded frame is checked for that.
        EXPECT_NE(probed.frames[i].pict_type, 'B') << i;
        EXPECT_EQ(probed.frames[i].width, kWidth);
        EXPECT_EQ(probed.frames[i].height, kHeight);
    }
}

TEST(RealEncode, BitrateFollowsAChangeAtRunTime) {
    constexpr uint32_t kWidth = 640, kHeight = 360, kFps = 30;
    auto encoder = H264Encoder::software(settings(kWidth, kHeight, kFps, 1600), std::nullopt, real_runtime());
    ASSERT_TRUE(encoder);
    // Three seconds at each rate; the last two of each are measured.
    uint64_t bytes[2] = {0, 0};
    for (uint32_t i = 0; i < 6 * kFps; ++i) {
        // Phase 0 covers frames 0–89, at 1600 kbps. Phase 1 covers frames 90–179, at 400 kbps.
        const uint32_t phase = i / (3 * kFps);
        // The rate change happens exactly at frame 90, between two encodes, on a live encoder.
        if (i == 3 * kFps) {
            ASSERT_TRUE(encoder->reconfigure(settings(kWidth, kHeight, kFps, 400)));
        }
        const auto picture = video_frame(kWidth, kHeight, i);
        auto frame = encoder->encode(picture.view(), at_frame(i, kFps), false);
        ASSERT_TRUE(frame && *frame) << i;
        // Frames where i % 90 is 30 to 89 are counted. That is the last 60 frames, or 2 seconds,
        // of each phase, which skips the first second while the rate settles.
        if (i % (3 * kFps) >= kFps) bytes[phase] += (*frame)->data.size();
    }
    // Bytes times 8, divided by 2 seconds and by 1000, gives kbps. For example, 400000 bytes gives
    // 1600 kbps.
    const double kbps[2] = {bytes[0] * 8.0 / 2 / 1000, bytes[1] * 8.0 / 2 / 1000};
    // Each measured rate must be within 20% of its target.
    EXPECT_NEAR(kbps[0] / 1600, 1.0, 0.2) << kbps[0];
    EXPECT_NEAR(kbps[1] / 400, 1.0, 0.2) << kbps[1];
    EXPECT_EQ(encoder->settings().bitrate_kbps, 400u);
    RecordProperty("kbps_before", std::to_string(kbps[0]));
    RecordProperty("kbps_after", std::to_string(kbps[1]));
}

}  // namespace
}  // namespace h264
