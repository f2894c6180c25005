// What the encoder makes, read back by real decoders (ffprobe and vpxdec).
#include "codec-vp8/encoder.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fmt/format.h>

#include <filesystem>
#include <iostream>
#include <set>

#include "decoder.h"
#include "synthetic_frames.h"
#include "test_pictures.h"

namespace vp8 {
namespace {

using namespace testing_support;

std::string temp_path(const std::string& name) {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    return (std::filesystem::path(::testing::TempDir()) /
            (std::string(info->name()) + "-" + std::to_string(getpid()) + "-" + name))
        .string();
}

encode::Timestamp at_frame(uint32_t index, uint32_t fps) {
    const uint64_t ns = uint64_t{index} * 1'000'000'000 / fps;
    return {ns / 1'000'000'000, static_cast<uint32_t>(ns % 1'000'000'000)};
}

TEST(Vp8Decode, SizeFrameCountAndKeyframesWhereAsked) {
    constexpr uint32_t kWidth = 640, kHeight = 360, kFrames = 30;
    auto encoder = Encoder::create({.width = kWidth, .height = kHeight, .bitrate_kbps = 800});
    ASSERT_TRUE(encoder);
    const std::string path = temp_path("keys.ivf");
    IvfWriter ivf(path, kWidth, kHeight);
    const std::set<uint32_t> forced{10, 20};
    const std::set<uint32_t> capped{25};
    std::vector<bool> produced_keys;
    for (uint32_t i = 0; i < kFrames; ++i) {
        const auto picture = text_page(kWidth, kHeight, i * 4);
        auto frame = capped.contains(i) ? encoder->encode_keyframe(picture.view(), at_frame(i, 15))
                                        : encoder->encode(picture.view(), at_frame(i, 15), forced.contains(i));
        ASSERT_TRUE(frame && *frame) << i;
        produced_keys.push_back((*frame)->keyframe);
        ivf.add((*frame)->data, i * 66);
    }
    ivf.close();

    const auto frames = probe_frames(path);
    ASSERT_EQ(frames.size(), kFrames);
    for (uint32_t i = 0; i < kFrames; ++i) {
        EXPECT_EQ(frames[i].width, kWidth);
        EXPECT_EQ(frames[i].height, kHeight);
        const bool want_key = i == 0 || forced.contains(i) || capped.contains(i);
        EXPECT_EQ(frames[i].keyframe, want_key) << "frame " << i;
        EXPECT_EQ(produced_keys[i], want_key) << "frame " << i;
    }
    // libvpx's own decoder reads every frame without complaint.
    const auto vpxdec = run_command("vpxdec --i420 -o /dev/null '" + path + "' 2>&1; echo status=$?");
    EXPECT_NE(vpxdec.output.find("status=0"), std::string::npos) << vpxdec.output;
    std::filesystem::remove(path);
}

TEST(Vp8Decode, RebuildAtANewSizeDecodes) {
    auto encoder = Encoder::create({.width = 320, .height = 180, .bitrate_kbps = 500});
    ASSERT_TRUE(encoder);
    const std::string path = temp_path("resize.ivf");
    {
        IvfWriter ivf(path, 320, 180);
        for (uint32_t i = 0; i < 3; ++i) {
            auto frame = encoder->encode(text_page(320, 180, i).view(), at_frame(i, 15), false);
            ASSERT_TRUE(frame && *frame);
            ivf.add((*frame)->data, i * 66);
        }
        ASSERT_TRUE(encoder->resize(480, 270));
        for (uint32_t i = 3; i < 6; ++i) {
            auto frame = encoder->encode(text_page(480, 270, i).view(), at_frame(i, 15), false);
            ASSERT_TRUE(frame && *frame);
            ivf.add((*frame)->data, i * 66);
        }
    }
    const auto frames = probe_frames(path);
    ASSERT_EQ(frames.size(), 6u);
    EXPECT_EQ(frames[2].width, 320u);
    EXPECT_EQ(frames[3].width, 480u);
    EXPECT_EQ(frames[3].height, 270u);
    EXPECT_TRUE(frames[3].keyframe);
    std::filesystem::remove(path);
}

// Every scenario of the synthetic source encodes and decodes at its size,
// with one keyframe at the start and none that wasn't asked for.
TEST(Vp8Decode, EverySyntheticScenario) {
    constexpr uint32_t kWidth = 640, kHeight = 360, kFrames = 20;
    for (auto scenario : {capture::Scenario::Static, capture::Scenario::Scroll, capture::Scenario::Typing,
                          capture::Scenario::Video, capture::Scenario::Mixed}) {
        SyntheticFrames source(scenario, kWidth, kHeight, 15);
        auto encoder = Encoder::create({.width = kWidth, .height = kHeight, .bitrate_kbps = 1000});
        ASSERT_TRUE(encoder);
        const std::string path = temp_path(std::string(capture::display_name(scenario)) + ".ivf");
        {
            IvfWriter ivf(path, kWidth, kHeight);
            for (uint32_t i = 0; i < kFrames; ++i) {
                auto frame = encoder->encode(source.next(), at_frame(i, 15), false);
                ASSERT_TRUE(frame && *frame);
                ivf.add((*frame)->data, i * 66);
            }
        }
        const auto frames = probe_frames(path);
        ASSERT_EQ(frames.size(), kFrames) << capture::display_name(scenario);
        for (uint32_t i = 0; i < kFrames; ++i) {
            EXPECT_EQ(frames[i].width, kWidth);
            EXPECT_EQ(frames[i].height, kHeight);
            EXPECT_EQ(frames[i].keyframe, i == 0) << capture::display_name(scenario) << " frame " << i;
        }
        std::filesystem::remove(path);
    }
}

// Scrolling text for 6 s at the normal preset's rate: the bitrate lands near
// the target, both for frames that come evenly and for a share's start, where
// the first frame is a capped keyframe whose encode holds the next one back.
// A positive cpu_used lets libvpx choose its speed from the wall time each
// frame takes, so on a loaded machine it encodes faster and worse (scrolling
// text then overshoots); a fixed speed keeps this test the same under any
// load. The benchmark measures cpu_used 8 itself.
TEST(Vp8Decode, ScrollingTextBitrateNearTarget) {
    constexpr uint32_t kWidth = 1280, kHeight = 720, kFps = 15, kSeconds = 6, kKbps = 1500;
    struct Case {
        const char* name;
        bool share_start;
    };
    for (const Case& c : {Case{"even", false}, Case{"share start", true}}) {
        SyntheticFrames source(capture::Scenario::Scroll, kWidth, kHeight, kFps);
        auto encoder =
            Encoder::create({.width = kWidth, .height = kHeight, .bitrate_kbps = kKbps, .cpu_used = -6});
        ASSERT_TRUE(encoder);
        uint64_t bytes = 0;
        uint32_t frames = 0;
        for (uint32_t i = 0; i < kFps * kSeconds; ++i) {
            // At a share's start the second frame comes 270 ms after the first.
            const uint32_t shifted_ms = c.share_start && i > 0 ? 270 - 1000 / kFps : 0;
            encode::Timestamp at = at_frame(i, kFps);
            at.nanoseconds += shifted_ms * 1'000'000;
            at.seconds += at.nanoseconds / 1'000'000'000;
            at.nanoseconds %= 1'000'000'000;
            auto frame = c.share_start && i == 0 ? encoder->encode_keyframe(source.next(), at)
                                                  : encoder->encode(source.next(), at, false);
            ASSERT_TRUE(frame) << c.name;
            if (*frame) {
                bytes += (*frame)->data.size();
                ++frames;
            }
        }
        EXPECT_EQ(frames, kFps * kSeconds) << c.name;  // the codec drops nothing
        const double kbps = bytes * 8.0 / kSeconds / 1000.0;
        RecordProperty(std::string("achieved_kbps ") + c.name, std::to_string(kbps));
        EXPECT_NEAR(kbps, kKbps, kKbps * 0.10) << c.name << ": " << kbps;
    }
}

// Moving pictures that stop for a still screen, or go on moving while the
// share is paused, and then move again. This content costs libvpx about the
// same every frame, so without a break every second comes out within a few
// per cent of the target; after the break, once the first frames are paid
// for (from the third second on), every second holds within a tenth.
TEST(Vp8Decode, RateEverySecondAfterAStillOrAPause) {
    constexpr uint32_t kWidth = 320, kHeight = 180, kFps = 15, kKbps = 200;
    constexpr uint32_t kBefore = 4, kAfter = 10;  // seconds of motion each side
    struct Case {
        const char* name;
        uint32_t gap_ms;
        bool content_moves;  // a pause hides a moving screen; a still screen doesn't move
    };
    for (const Case& c : {Case{"no break", 1000 / kFps, false}, Case{"still, then motion", 3000, false},
                          Case{"pause and resume", 700, true}}) {
        auto encoder =
            Encoder::create({.width = kWidth, .height = kHeight, .bitrate_kbps = kKbps, .cpu_used = -6});
        ASSERT_TRUE(encoder);
        uint32_t picture = 0;
        const auto encode_at = [&](uint64_t at_ms) -> size_t {
            const encode::Timestamp at{at_ms / 1000, static_cast<uint32_t>(at_ms % 1000) * 1'000'000};
            auto frame = encoder->encode(video_frame(kWidth, kHeight, picture++).view(), at, false);
            EXPECT_TRUE(frame && *frame) << c.name;
            return frame && *frame ? (*frame)->data.size() : 0;
        };
        for (uint32_t i = 0; i < kFps * kBefore; ++i) encode_at(uint64_t{i} * 1000 / kFps);
        const uint64_t resumed_ms = uint64_t{kFps * kBefore - 1} * 1000 / kFps + c.gap_ms;
        if (c.content_moves) picture += c.gap_ms * kFps / 1000 - 1;
        std::vector<uint64_t> bytes_per_second(kAfter, 0);
        for (uint32_t i = 0; i < kFps * kAfter; ++i) {
            bytes_per_second[i / kFps] += encode_at(resumed_ms + uint64_t{i} * 1000 / kFps);
        }
        std::string row;
        for (uint32_t second = 0; second < kAfter; ++second) {
            const double kbps = static_cast<double>(bytes_per_second[second]) * 8.0 / 1000.0;
            row += fmt::format("{}{:.0f}", second == 0 ? "" : ", ", kbps);
            if (second >= 2) {
                EXPECT_NEAR(kbps, kKbps, kKbps * 0.10) << c.name << ", second " << second + 1;
            }
        }
        RecordProperty(std::string("kbps_per_second ") + c.name, row);
        std::cout << c.name << ": kbps in each second after it: " << row << "\n";
    }
}

// The video preset's options on film-like content decode at the right size.
TEST(Vp8Decode, VideoPresetOnMovingPictures) {
    constexpr uint32_t kWidth = 640, kHeight = 360;
    auto encoder = Encoder::create({.width = kWidth, .height = kHeight, .bitrate_kbps = 2000,
                                    .cpu_used = 8, .threads = 2, .screen_content = false});
    ASSERT_TRUE(encoder);
    const std::string path = temp_path("video.ivf");
    {
        IvfWriter ivf(path, kWidth, kHeight);
        for (uint32_t i = 0; i < 20; ++i) {
            auto frame = encoder->encode(video_frame(kWidth, kHeight, i).view(), at_frame(i, 30), false);
            ASSERT_TRUE(frame && *frame);
            ivf.add((*frame)->data, i * 33);
        }
    }
    const auto frames = probe_frames(path);
    ASSERT_EQ(frames.size(), 20u);
    EXPECT_EQ(frames[19].width, kWidth);
    EXPECT_EQ(frames[19].height, kHeight);
    std::filesystem::remove(path);
}

}  // namespace
}  // namespace vp8
