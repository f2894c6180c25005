// H264Encoder: hardware first, the software encoder as the fall-back, and the
// move from one to the other mid-share.
#include "codec-h264/h264_encoder.h"

#include <gtest/gtest.h>

#include "support.h"

namespace h264 {
namespace {

using namespace testing_support;
using encode::EncoderError;
using platform::WinError;
namespace hr = platform::hresult;

const std::string kFallBack = "software: Windows' encoder (the hardware encoder failed: ";

// Each size fails one rule: 1081 is an odd height, 1×2 has an odd width, and 0×0 is below the
// minimum of 2.
TEST(H264Encoder, OddOrTinySizesAreRefusedBeforeAnythingLoads) {
    for (auto [w, h] : {std::pair{1920u, 1081u}, std::pair{1u, 2u}, std::pair{0u, 0u}}) {
        FakeWorld world;
        // Both entry points, create and software, must give the same validation error.
        for (bool use_software : {false, true}) {
            auto made = use_software ? H264Encoder::software(settings(w, h), std::nullopt, world.runtime)
                                     : H264Encoder::create(settings(w, h), world.runtime);
            ASSERT_FALSE(made);
            EXPECT_EQ(to_string(made.error()), "invalid encoder settings: width and height must be even and at least 2");
        }
        // The system fake counted no library loads, so size validation runs before the runtime is
        // touched for either path.
        EXPECT_EQ(world.system->loads, 0);
    }
}

TEST(H264Encoder, BackendTextsSayWhatRunsAndWhy) {
    {
        FakeWorld world;
        // The name given to the fake hardware encoder is the text that description() shows after
        // "hardware: ".
        world.add_hardware({.name = u"GPU Encoder"});
        auto made = H264Encoder::create(settings(320, 240), world.runtime);
        ASSERT_TRUE(made);
        EXPECT_EQ(made->description(), "hardware: GPU Encoder");
        // hardware_fallback() is true here while the hardware encoder runs. It is false on the
        // software encoder, both when software was chosen from the start and after a switch.
        EXPECT_TRUE(made->hardware_fallback());
        EXPECT_EQ(made->debug_string(), "H264Encoder { backend: \"hardware: GPU Encoder\", .. }");
        EXPECT_EQ(made->codec(), base::VideoCodec::H264);
        // No frame has been encoded yet, so there is no last keyframe to report.
        EXPECT_FALSE(made->last_keyframe());
    }
    {
        FakeWorld world;
        // With no hardware registered, create still succeeds on the software encoder, and the
        // reason appears in parentheses.
        auto made = H264Encoder::create(settings(320, 240), world.runtime);
        ASSERT_TRUE(made);
        EXPECT_EQ(made->description(), "software: Windows' encoder (no hardware: no hardware H.264 encoder)");
        EXPECT_FALSE(made->hardware_fallback());
    }
}

TEST(H264Encoder, AHardwareEncoderGoneSinceTheProbeGivesTheSoftwareEncoder) {
    FakeWorld world;
    auto hw = world.add_hardware();
    // The probe runs and succeeds first, so the hardware encoder is found before the fake changes.
    ASSERT_TRUE(world.runtime->hardware_probe());
    // Flipping one bit of the class id means the registered transform no longer matches what the
    // probe found. create then reports it as gone and picks software.
    hw->clsid.data2 ^= 1;
    auto made = H264Encoder::create(settings(320, 240), world.runtime);
    ASSERT_TRUE(made);
    EXPECT_EQ(made->description(),
              "software: Windows' encoder (no hardware: h264 create: Fake H.264 Encoder is gone)");
}

TEST(H264Encoder, AFailedHardwareEncodeIsRetriedOnceAsAKeyframeInSoftware) {
    FakeWorld world;
    auto hw = world.add_hardware();
    auto made = H264Encoder::create(settings(320, 240), world.runtime);
    ASSERT_TRUE(made);
    // The failure is placed relative to the ProcessInput calls already seen, so the probe's own
    // encodes do not count. Frames 0 and 1 still pass on hardware, and frame 2 is the first to
    // fail.
    hw->failures["ProcessInput"] = {kFail, hw->failures["ProcessInput"].seen + 2};
    Pictures p;
    StreamFile file(temp_path("fallback.h264"));
    std::vector<bool> keys;
    for (uint32_t i = 0; i < 6; ++i) {
        // Only frame 0 is asked to be a keyframe. The keyframe at index 2 must therefore come from
        // the retry in software.
        auto frame = made->encode(p.view(), at_frame(i, 30), i == 0);
        ASSERT_TRUE(frame) << to_string(frame.error());
        // An encode can succeed with no output yet. Such frames add nothing to keys or the file,
        // which keeps keys aligned with the frames ffprobe sees.
        if (!*frame) continue;
        keys.push_back((*frame)->keyframe);
        file.add((*frame)->data);
        // Before the failing frame the encoder is still on hardware.
        if (i == 1) {
            EXPECT_EQ(made->description(), "hardware: Fake H.264 Encoder");
        }
    }
    // After the switch, the description keeps the hardware error that caused it, inside the
    // kFallBack parentheses.
    EXPECT_EQ(made->description(), kFallBack + "h264 encode: unspecified failure (0x80004005))");
    EXPECT_FALSE(made->hardware_fallback());
    // Two shutdowns: the encoder the probe made for its test, and the hardware encoder this share
    // dropped when it switched.
    EXPECT_EQ(world.system->count("ShutdownObject"), 2u);  // the probe's test encoder and the share's
    // The software encoder starts with a keyframe; the whole stream decodes.
    const auto probed = probe_h264(file.close());
    ASSERT_EQ(probed.frames.size(), keys.size());
    for (size_t i = 0; i < keys.size(); ++i) EXPECT_EQ(probed.frames[i].keyframe, keys[i]) << i;
    // Index 2 is the frame that failed on hardware. Its retry comes out as the software encoder's
    // first output, which is a keyframe.
    EXPECT_TRUE(keys.at(2));
}

TEST(H264Encoder, WithoutTheSoftwareEncoderAHardwareFailureIsUnsupportedAndHardwareIsTriedAgain) {
    FakeWorld world;
    auto hw = world.add_hardware();
    // The fake reports no software encoder, so a switch has nowhere to go.
    world.system->no_software_encoder = true;
    auto made = H264Encoder::create(settings(320, 240), world.runtime);
    ASSERT_TRUE(made);
    // With no count, the failure stays armed for every later ProcessInput call.
    hw->failures["ProcessInput"] = {kFail, hw->failures["ProcessInput"].seen};
    Pictures p;
    for (uint32_t i = 0; i < 2; ++i) {
        const size_t before = world.system->count("ProcessInput");
        auto frame = made->encode(p.view(), at_frame(i, 30), false);
        ASSERT_FALSE(frame);
        EXPECT_EQ(to_string(frame.error()), "this build can't encode h264");
        // Exactly one ProcessInput per encode: hardware is tried again on each call and is not
        // retried within one call.
        EXPECT_EQ(world.system->count("ProcessInput"), before + 1);
        // The encoder never switched, so it remains on hardware with the fall-back still possible.
        EXPECT_TRUE(made->hardware_fallback());
        EXPECT_EQ(made->description(), "hardware: Fake H.264 Encoder");
    }
    auto software = H264Encoder::software(settings(320, 240), std::nullopt, world.runtime);
    ASSERT_FALSE(software);
    // The error is the structured Unsupported variant for encoding H264, and its text matches what
    // encode returned.
    EXPECT_EQ(software.error(), (EncoderError{EncoderError::Unsupported{"encode", base::VideoCodec::H264}}));
    EXPECT_EQ(to_string(software.error()), "this build can't encode h264");
}

TEST(H264Encoder, WhenTheSoftwareEncoderCantBeMadeAfterTheCheckPassedTheHardwareEncoderStays) {
    // Windows' encoder is registered (the check passes) but can't be set up.
    for (const bool reconfigure : {false, true}) {
        FakeWorld world;
        auto hw = world.add_hardware();
        // SetInputType fails on the software fake, so building the fall-back encoder fails after
        // the availability check has passed.
        world.system->software->failures["SetInputType"] = {kFail};
        auto made = H264Encoder::create(settings(320, 240), world.runtime);
        ASSERT_TRUE(made);
        // The hardware encoder fails once.
        const std::string call = reconfigure ? "SetValue CODECAPI_AVEncCommonMeanBitRate" : "ProcessInput";
        // The third field limits the failure to one occurrence, so later hardware calls succeed.
        hw->failures[call] = {kFail, hw->failures[call].seen, 1};
        Pictures p;
        std::optional<EncoderError> failed;
        if (reconfigure) {
            if (auto r = made->reconfigure(settings(320, 240, 30, 2000)); !r) failed = r.error();
        } else {
            if (auto r = made->encode(p.view(), {0, 0}, false); !r) failed = r.error();
        }
        ASSERT_TRUE(failed) << reconfigure;
        // The caller gets the software encoder's set-up error, not the hardware error that
        // triggered the switch.
        EXPECT_EQ(encode::to_string(*failed), "h264 input type: unspecified failure (0x80004005)") << reconfigure;
        // The software availability check ran only once.
        EXPECT_EQ(world.runtime->check_runs(), 1);
        EXPECT_TRUE(made->hardware_fallback());
        EXPECT_EQ(made->description(), "hardware: Fake H.264 Encoder");
        // The failed call left the settings as they were: 1000 kbps, from settings(320, 240).
        EXPECT_EQ(made->settings().bitrate_kbps, 1000u);
        // Still the hardware encoder, which works again.
        const size_t before = world.system->count("ProcessInput");
        if (reconfigure) {
            ASSERT_TRUE(made->reconfigure(settings(320, 240, 30, 2000)));
            EXPECT_EQ(made->settings().bitrate_kbps, 2000u);
        }
        // This call's ProcessInput count and description show the same hardware encoder is still
        // in use after the failed switch.
        auto frame = made->encode(p.view(), {1, 0}, true);
        ASSERT_TRUE(frame && *frame) << reconfigure << (frame ? " no output" : " " + encode::to_string(frame.error()));
        EXPECT_EQ(world.system->count("ProcessInput"), before + 1);
        EXPECT_EQ(made->description(), "hardware: Fake H.264 Encoder");
    }
}

TEST(H264Encoder, AWrongSizeOnHardwareFallsBackAndTheSoftwareEncoderReportsTheMismatch) {
    FakeWorld world;
    world.add_hardware();
    auto made = H264Encoder::create(settings(320, 240), world.runtime);
    ASSERT_TRUE(made);
    // The picture is 640×360, but the encoder is set up for 320×240.
    media::I420Planes wrong = text_page(640, 360, 0);
    auto frame = made->encode(wrong.view(), {0, 0}, false);
    ASSERT_FALSE(frame);
    // The hardware encoder rejects the size and the encoder switches. The software encoder rejects
    // it too, and that second error is what the caller receives.
    EXPECT_EQ(to_string(frame.error()), "frame is (640, 360), encoder was configured for (320, 240)");
    EXPECT_EQ(made->description(), kFallBack + "frame is (640, 360), encoder was configured for (320, 240))");
}

TEST(H264Encoder, AFailedHardwareReconfigureMovesToSoftwareAndAppliesThere) {
    FakeWorld world;
    auto hw = world.add_hardware();
    auto made = H264Encoder::create(settings(320, 240), world.runtime);
    ASSERT_TRUE(made);
    // The bitrate failure is armed from the current call count onward, so it hits the next
    // reconfigure.
    hw->failures["SetValue CODECAPI_AVEncCommonMeanBitRate"] = {kFail,
                                                                hw->failures["SetValue CODECAPI_AVEncCommonMeanBitRate"].seen};
    // The reconfigure succeeds overall: hardware fails, the encoder moves to software, and the new
    // settings are applied there.
    ASSERT_TRUE(made->reconfigure(settings(320, 240, 30, 2000)));
    EXPECT_EQ(made->settings().bitrate_kbps, 2000u);
    EXPECT_EQ(made->description(), kFallBack + "h264 bitrate: unspecified failure (0x80004005))");
    // The software transform received the new rate in bits per second: 2000 kbps becomes 2000000.
    EXPECT_EQ(world.system->last_value("SetValue CODECAPI_AVEncCommonMeanBitRate"), "2000000");

    // On software a failure is returned as it is.
    world.system->software->failures["SetValue CODECAPI_AVEncCommonMeanBitRate"] = {kFail};
    // Once on software there is nowhere further to fall back, so the failure reaches the caller.
    auto refused = made->reconfigure(settings(320, 240, 30, 3000));
    ASSERT_FALSE(refused);
    EXPECT_EQ(to_string(refused.error()), "h264 bitrate: unspecified failure (0x80004005)");
    // A refused reconfigure keeps the previous bitrate.
    EXPECT_EQ(made->settings().bitrate_kbps, 2000u);

    world.system->software->failures.clear();
    // resize uses the same even-and-at-least-2 validation as construction: 321 is odd.
    auto odd = made->resize(321, 240);
    ASSERT_FALSE(odd);
    EXPECT_EQ(to_string(odd.error()), "invalid encoder settings: width and height must be even and at least 2");
    auto resized = made->resize(640, 360);
    ASSERT_TRUE(resized) << to_string(resized.error());
    EXPECT_EQ(made->size(), (media::Size{640, 360}));
}

}  // namespace
}  // namespace h264
