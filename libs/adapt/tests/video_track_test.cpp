/*
 * Checks VideoTrack, which encodes one region of each frame, fitted within the VideoSettings, and
 * keeps one encoder across calls. A factory wraps each real encoder in SpyEncoder, which writes
 * every force flag, produced keyframe and reconfiguration into a shared Log. The tests read the
 * Log to see when the track forces keyframes, reconfigures, or builds and drops encoders.
 * ScaleRect checks the mapping of a rectangle between frame sizes.
 */
#include "adapt/video_track.h"

#include <encoder-factory/make_encoder.h>
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

namespace adapt {
namespace {

using namespace std::chrono_literals;

// What the track asked of its encoders.
struct Log {
    int made = 0;
    std::vector<bool> forced;
    std::vector<bool> produced_key;
    std::vector<encode::EncoderSettings> reconfigured;
};

// A real encoder whose calls are written down.
class SpyEncoder final : public encode::VideoEncoder {
public:
    // Holds the Log by reference, so the Log must outlive every spy.
    SpyEncoder(std::unique_ptr<encode::VideoEncoder> inner, Log& log) : inner_(std::move(inner)), log_(log) {}
    base::VideoCodec codec() const override { return inner_->codec(); }
    const encode::EncoderSettings& settings() const override { return inner_->settings(); }
    std::expected<void, encode::EncoderError> reconfigure(const encode::EncoderSettings& s) override {
        log_.reconfigured.push_back(s);
        return inner_->reconfigure(s);
    }
    encode::EncodeResult encode(const media::I420View& frame, encode::Timestamp ts, bool force) override {
        log_.forced.push_back(force);
        auto result = inner_->encode(frame, ts, force);
        // Only a call that yields a packet adds to produced_key, so produced_key can be shorter
        // than forced.
        if (result && *result) log_.produced_key.push_back((*result)->keyframe);
        return result;
    }
    encode::EncodeResult encode_keyframe(const media::I420View& frame, encode::Timestamp ts) override {
        return inner_->encode_keyframe(frame, ts);
    }
    std::optional<std::span<const uint8_t>> last_keyframe() const override { return inner_->last_keyframe(); }
    std::optional<std::string> description() const override { return inner_->description(); }
    std::string debug_string() const override { return inner_->debug_string(); }

private:
    std::unique_ptr<encode::VideoEncoder> inner_;
    Log& log_;
};

class VideoTrackTest : public testing::Test {
protected:
    VideoTrackTest()
        : frame_(make_frame()),
          track_(8, false, [this](bool hardware, const encode::EncoderSettings& s)
                               -> std::expected<std::unique_ptr<encode::VideoEncoder>, encode::EncoderError> {
              auto made = encode::make_encoder(hardware, s);
              if (!made) return std::unexpected(made.error());
              ++log_.made;
              return std::make_unique<SpyEncoder>(std::move(*made), log_);
          }) {}

    static media::I420Planes make_frame() {
        auto p = media::I420Planes::create(640, 360);
        // A luma pattern that varies across and down the frame gives the encoder detail to code;
        // chroma is left as create made it.
        for (size_t i = 0; i < size_t{640} * 360; ++i) p.y[i] = static_cast<uint8_t>((i * 7) ^ (i / 640));
        return p;
    }

    encode::EncodeResult encode(media::Rect region, VideoSettings settings = kSettings) {
        // Every call gets the next tick as its timestamp.
        return track_.encode(frame_.view(), region, settings, {tick_++, 0});
    }

    static constexpr VideoSettings kSettings{30, 1280, 720, 1000, 2, Tuning::Video};
    // The region from 100,50 to 420,230 is 320x180, within the 1280x720 the settings allow, so it
    // is encoded at its own size.
    static constexpr media::Rect kRegion{100, 50, 420, 230};
    const base::Instant t0_{};
    media::I420Planes frame_;
    // Declared before track_, the Log is built before the track and destroyed after it and the
    // spies it owns.
    Log log_;
    VideoTrack track_;
    uint64_t tick_ = 0;
};

TEST_F(VideoTrackTest, FirstEncodeIsTheEncodersOwnKeyframe) {
    auto first = encode(kRegion);
    ASSERT_TRUE(first && *first);
    // The first frame is not forced, yet the new encoder emits a keyframe on its own.
    EXPECT_EQ(log_.forced, (std::vector<bool>{false}));
    EXPECT_TRUE((*first)->keyframe);
    const auto& s = track_.encoder()->settings();
    EXPECT_EQ(s, (encode::EncoderSettings{.cpu_used = 8, .screen_content = false, .width = 320, .height = 180,
                                          .fps = 30, .bitrate_kbps = 1000, .threads = 2}));
}

TEST_F(VideoTrackTest, MovedRegionForcesAKeyframe) {
    ASSERT_TRUE(encode(kRegion));
    ASSERT_TRUE(encode(kRegion));
    // The same size moved one pixel right gets a forced keyframe from the same encoder.
    ASSERT_TRUE(encode({101, 50, 421, 230}));
    EXPECT_EQ(log_.forced, (std::vector<bool>{false, false, true}));
    EXPECT_EQ(log_.produced_key, (std::vector<bool>{true, false, true}));
    EXPECT_EQ(log_.made, 1);
}

TEST_F(VideoTrackTest, ShortPauseKeepsTheEncoderLongPauseDropsIt) {
    ASSERT_TRUE(encode(kRegion));
    const auto* first = track_.encoder();
    // Idle calls stand for time with no frames. A 9 s pause keeps the encoder, but the next frame
    // is forced to a keyframe.
    track_.idle(t0_);
    track_.idle(t0_ + 9s);
    ASSERT_TRUE(encode(kRegion));  // a region after a pause counts as no move
    EXPECT_EQ(track_.encoder(), first);
    EXPECT_EQ(log_.forced, (std::vector<bool>{false, true}));

    track_.idle(t0_ + 20s);
    track_.idle(t0_ + 29900ms);
    EXPECT_NE(track_.encoder(), nullptr);
    // The encoder was still held at 29.9 s; by the idle at 30 s it is gone, and the next frame
    // builds a second one.
    track_.idle(t0_ + 30s);
    EXPECT_EQ(track_.encoder(), nullptr);
    ASSERT_TRUE(encode(kRegion));
    EXPECT_EQ(log_.made, 2);
}

TEST_F(VideoTrackTest, GrownRegionReconfiguresToTheNewSize) {
    ASSERT_TRUE(encode(kRegion));
    ASSERT_TRUE(encode(kRegion));
    // Growing to 400x230 reconfigures the existing encoder instead of making a new one.
    auto grown = encode({100, 50, 500, 280});
    ASSERT_TRUE(grown && *grown);
    ASSERT_EQ(log_.reconfigured.size(), 1u);
    EXPECT_EQ(log_.reconfigured[0].width, 400u);
    EXPECT_EQ(log_.reconfigured[0].height, 230u);
    EXPECT_TRUE((*grown)->keyframe);  // a VP8 rebuild starts with a keyframe anyway
    EXPECT_EQ(log_.made, 1);
}

TEST_F(VideoTrackTest, RegionIsFittedWithinTheSettings) {
    // A 640x360 region under a 320x240 cap halves to 320x180, keeping its shape.
    ASSERT_TRUE(encode({0, 0, 640, 360}, {30, 320, 240, 800, 1, Tuning::Video}));
    EXPECT_EQ(track_.encoder()->size(), (media::Size{320, 180}));
}

TEST_F(VideoTrackTest, KeyframeRequestSurvivesAFailedReconfiguration) {
    ASSERT_TRUE(encode(kRegion));
    track_.request_keyframe();
    VideoSettings broken = kSettings;
    broken.bitrate_kbps = 0;
    // Bitrate 0 fails before the encoder's encode is called, so forced gains no entry, and the
    // pending keyframe request carries over to the next frame.
    auto failed = encode(kRegion, broken);
    ASSERT_FALSE(failed);
    EXPECT_EQ(to_string(failed.error()), "invalid encoder settings: bitrate must be positive");
    auto next = encode(kRegion);
    ASSERT_TRUE(next && *next);
    EXPECT_EQ(log_.forced, (std::vector<bool>{false, true}));
    EXPECT_TRUE((*next)->keyframe);
}

TEST(VideoTrack, EncoderFailuresAreReturnedUnchanged) {
    VideoTrack track(8, false);
    const auto frame = media::I420Planes::create(64, 64);
    // A failed build leaves the track without an encoder, and the error passes through as is.
    auto result = track.encode(frame.view(), {0, 0, 64, 64}, {30, 1280, 720, 0, 2, Tuning::Video}, {0, 0});
    ASSERT_FALSE(result);
    EXPECT_EQ(to_string(result.error()), "invalid encoder settings: bitrate must be positive");
    EXPECT_EQ(track.encoder(), nullptr);
}

TEST(ScaleRect, Table) {
    struct Case {
        media::Rect in;
        uint32_t fw, fh, tw, th;
        media::Rect out;
    };
    // Left and top round down and right and bottom round up, so the result covers the source.
    // Halving 10..21 gives 5..11, and 1..2 scaled from 3 to 2 gives 0..2. A zero source width or
    // height returns the rectangle as it was.
    const Case cases[] = {
        {{10, 10, 21, 21}, 1920, 1080, 960, 540, {5, 5, 11, 11}},
        {{10, 10, 21, 21}, 1920, 1080, 1920, 1080, {10, 10, 21, 21}},
        {{10, 10, 21, 21}, 0, 1080, 960, 540, {10, 10, 21, 21}},
        {{10, 10, 21, 21}, 1920, 0, 960, 540, {10, 10, 21, 21}},
        {{0, 0, 2880, 1800}, 2880, 1800, 1920, 1200, {0, 0, 1920, 1200}},
        {{1, 1, 2, 2}, 3, 3, 2, 2, {0, 0, 2, 2}},
        {{5, 7, 9, 11}, 100, 100, 200, 300, {10, 21, 18, 33}},
    };
    for (const auto& c : cases) {
        const auto out = scale_rect(c.in, c.fw, c.fh, c.tw, c.th);
        EXPECT_EQ(out, c.out) << c.in.left << "," << c.in.top << "," << c.in.right << "," << c.in.bottom;
    }
}

}  // namespace
}  // namespace adapt
