/*
 * Exercises make_encoder on both codecs: VP8 keeping absent options absent, rejection of odd
 * sizes, a library failure surfaced as a Codec error, and the software H.264 fallback with the
 * probe's reason. It also checks that sendable_codecs runs the hardware probe only when hardware
 * is allowed, by counting runs on the process-wide runtime.
 */
#include "encoder-factory/make_encoder.h"

#include <codec-h264/availability.h>
#include <codec-h264/mf_runtime.h>

#include "encoder-factory/sendable_codecs.h"

#include <gtest/gtest.h>

namespace encode {
namespace {

// Settings with every VP8 option absent, so each test can compare the encoder's settings with
// exactly what was passed in.
EncoderSettings plain(uint32_t width, uint32_t height) {
    return {.width = width, .height = height, .fps = 15, .bitrate_kbps = 1000, .threads = 1};
}

TEST(MakeEncoder, Vp8KeepsAbsentOptionsAbsent) {
    auto encoder = make_encoder(false, plain(320, 180));
    ASSERT_TRUE(encoder);
    EXPECT_EQ((*encoder)->codec(), base::VideoCodec::Vp8);
    EXPECT_EQ((*encoder)->settings(), plain(320, 180));
    EXPECT_FALSE((*encoder)->settings().cpu_used);
    // The VP8 encoder gives no description here, unlike the H.264 one below.
    EXPECT_FALSE((*encoder)->description());
    // Reconfiguring to the defaults made explicit rebuilds (absent != present),
    // which shows the absent values were never filled in.
    auto explicit_defaults = plain(320, 180);
    explicit_defaults.cpu_used = 8;
    explicit_defaults.static_threshold = 100;
    explicit_defaults.keyframe_max_q = 20;
    explicit_defaults.screen_content = true;
    ASSERT_TRUE((*encoder)->reconfigure(explicit_defaults));
    EXPECT_EQ((*encoder)->settings(), explicit_defaults);
}

TEST(MakeEncoder, Vp8OddWidth) {
    // 321 is odd, so the settings are rejected as InvalidSettings before any codec error arises.
    auto encoder = make_encoder(false, plain(321, 180));
    ASSERT_FALSE(encoder);
    EXPECT_EQ(encoder.error(),
              (EncoderError{EncoderError::InvalidSettings{"width and height must be even and at least 2"}}));
}

TEST(MakeEncoder, Vp8LibraryFailureBecomesCodec) {
    // 20000 is even, so it passes the size check; the failure comes from the library's
    // initialisation and is reported as a Codec error with op enc_init.
    auto encoder = make_encoder(false, plain(20000, 180));
    ASSERT_FALSE(encoder);
    const auto& codec = std::get<EncoderError::Codec>(encoder.error().value);
    EXPECT_EQ(codec.codec, base::VideoCodec::Vp8);
    EXPECT_EQ(codec.op, "enc_init");
}

TEST(MakeEncoder, H264OnThisMachineIsTheSoftwareEncoderWithTheProbesReason) {
    auto encoder = make_encoder(true, plain(320, 180));
    ASSERT_TRUE(encoder) << to_string(encoder.error());
    EXPECT_EQ((*encoder)->codec(), base::VideoCodec::H264);
    EXPECT_EQ((*encoder)->settings(), plain(320, 180));
    const auto reason = h264::hardware_encoder();
    // The test requires a machine without a working hardware H.264 encoder and stops here
    // otherwise.
    ASSERT_FALSE(reason) << "a hardware encoder works here";
    EXPECT_EQ((*encoder)->description(), "software: Windows' encoder (no hardware: " + reason.error() + ")");
    // A flat 320x180 I420 picture: Y is 100 everywhere and each 160x90 chroma plane is 128, with
    // strides 320 and 160.
    const std::vector<uint8_t> y(320 * 180, 100), uv(160 * 90, 128);
    auto frame = (*encoder)->encode({y, uv, uv, 320, 180, 320, 160}, {0, 0}, false);
    // The first encoded frame is expected to be a keyframe even though force_keyframe is false.
    ASSERT_TRUE(frame && *frame);
    EXPECT_TRUE((*frame)->keyframe);
}

TEST(MakeEncoder, H264OddSize) {
    auto encoder = make_encoder(true, plain(320, 181));
    ASSERT_FALSE(encoder);
    EXPECT_EQ(to_string(encoder.error()), "invalid encoder settings: width and height must be even and at least 2");
}

TEST(SendableCodecs, Vp8AloneWithoutHardwareAndOnThisMachine) {
    const int probes = h264::MfRuntime::process()->probe_runs();
    EXPECT_EQ(sendable_codecs(false), std::vector<base::VideoCodec>{base::VideoCodec::Vp8});
    EXPECT_EQ(h264::MfRuntime::process()->probe_runs(), probes);  // not run, not waited for
    // No GPU here: the probe finds nothing.
    EXPECT_EQ(sendable_codecs(true), std::vector<base::VideoCodec>{base::VideoCodec::Vp8});
    // After the call with hardware allowed, the process-wide probe has run exactly once.
    EXPECT_EQ(h264::MfRuntime::process()->probe_runs(), 1);
}

}  // namespace
}  // namespace encode
