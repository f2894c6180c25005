/*
 * Unit tests for the VP8 Encoder and for config_from_settings. Most of them run against
 * RecordingApi, which records each init configuration, configuration set, control and encode call,
 * and which can be told to fail a chosen one. Tests that pass no api use the encoder's default.
 * The tests check that creation validates its settings in a fixed order, what configuration libvpx
 * receives, and that malformed pictures are refused before any encode. They also cover how
 * timestamps become a steady pts clock, when the speed is pinned, that keeping a keyframe needs no
 * allocation, how the keyframe quantizer cap is applied and restored, and which reconfigurations
 * rebuild the encoder.
 */
#include "codec-vp8/encoder.h"

#include <algorithm>
#include <cmath>
#include <alloc-counter/alloc_counter.h>
#include <gtest/gtest.h>

#include "recording_api.h"
#include "synthetic_frames.h"
#include "test_pictures.h"

namespace vp8 {
namespace {

using testing_support::RecordingApi;
using testing_support::SyntheticFrames;
using testing_support::text_page;
using testing_support::video_frame;

// Sets only size and bitrate, so every other field keeps the default of Vp8Config itself.
Vp8Config config(uint32_t width, uint32_t height, uint32_t kbps = 1000) {
    return Vp8Config{.width = width, .height = height, .bitrate_kbps = kbps};
}

// Settings at 15 fps on one thread. Options such as cpu_used stay absent, and config_from_settings
// fills them with defaults.
encode::EncoderSettings settings(uint32_t width, uint32_t height, uint32_t kbps = 1000) {
    return {.width = width, .height = height, .fps = 15, .bitrate_kbps = kbps, .threads = 1};
}

// Splits milliseconds into whole seconds and nanoseconds: 2066 ms gives {2, 66'000'000}.
encode::Timestamp ms(uint64_t millis) {
    return {millis / 1000, static_cast<uint32_t>(millis % 1000) * 1'000'000};
}

TEST(Vp8Encoder, CreationChecksInOrder) {
    struct Case {
        Vp8Config config;
        const char* text;
    };
    // config(0, 0, 0) has both a bad size and a zero bitrate but reports the size, so the size is
    // checked before the bitrate.
    const Case cases[] = {
        {config(641, 360), "invalid encoder settings: width and height must be even and at least 2"},
        {config(640, 0), "invalid encoder settings: width and height must be even and at least 2"},
        {config(0, 0, 0), "invalid encoder settings: width and height must be even and at least 2"},
        {config(640, 360, 0), "invalid encoder settings: bitrate must be positive"},
        {{.width = 64, .height = 64, .bitrate_kbps = 100, .cpu_used = 17},
         "invalid encoder settings: cpu_used must be in -16..=16"},
        {{.width = 64, .height = 64, .bitrate_kbps = 100, .cpu_used = -17},
         "invalid encoder settings: cpu_used must be in -16..=16"},
    };
    for (const auto& c : cases) {
        auto encoder = Encoder::create(c.config);
        ASSERT_FALSE(encoder);
        EXPECT_EQ(to_string(encoder.error()), c.text);
    }
    // The edges of each range are accepted: a size of 2, a bitrate of 1, and cpu_used of -16 and
    // 16.
    EXPECT_TRUE(Encoder::create({.width = 2, .height = 2, .bitrate_kbps = 1, .cpu_used = -16}));
    EXPECT_TRUE(Encoder::create({.width = 64, .height = 64, .bitrate_kbps = 1, .cpu_used = 16}));
}

TEST(Vp8Encoder, FailedInitCarriesLibvpxDetail) {
    auto encoder = Encoder::create(config(20000, 64));  // beyond VP8's 16383
    ASSERT_FALSE(encoder);
    EXPECT_EQ(to_string(encoder.error()), "vp8 enc_init: Invalid parameter (g_w out of range [1..16383])");
}

TEST(Vp8Encoder, FailedControlDestroysTheContext) {
    auto api = std::make_shared<RecordingApi>();
    // The control fails after a successful init, so the error path has a live context to destroy,
    // and destroys counts that one destruction.
    api->fail_control_id = VP8E_SET_STATIC_THRESHOLD;
    auto encoder = Encoder::create(config(64, 64), api);
    ASSERT_FALSE(encoder);
    EXPECT_EQ(encoder.error(), (Vp8Error{Vp8Error::Library{"set static threshold", "Invalid parameter"}}));
    EXPECT_EQ(api->destroys, 1);
}

TEST(Vp8Encoder, ConfigurationAsLibvpxSeesIt) {
    // In these cases a thread count of 0 becomes 1 and 16 becomes 2. Width and target bitrate come
    // from the config; the timebase, CBR mode, maximum quantizer of 56, buffer size and keyframe
    // distance are set by the encoder.
    for (auto [threads, expected] : {std::pair{0u, 1u}, {1u, 1u}, {2u, 2u}, {16u, 2u}}) {
        auto api = std::make_shared<RecordingApi>();
        Vp8Config c = config(320, 180, 777);
        c.threads = threads;
        auto encoder = Encoder::create(c, api);  // alive while its configuration is read
        ASSERT_TRUE(encoder);
        const auto& cfg = api->init_configs.at(0);
        EXPECT_EQ(cfg.g_threads, expected) << threads;
        EXPECT_EQ(cfg.g_w, 320u);
        EXPECT_EQ(cfg.g_timebase.num, 1);
        EXPECT_EQ(cfg.g_timebase.den, 1000);
        EXPECT_EQ(cfg.rc_end_usage, VPX_CBR);
        EXPECT_EQ(cfg.rc_target_bitrate, 777u);
        EXPECT_EQ(cfg.rc_max_quantizer, 56u);
        EXPECT_EQ(cfg.rc_buf_optimal_sz, 600u);
        EXPECT_EQ(cfg.kf_max_dist, 100000u);
        // live() gives the configuration libvpx holds now, which right after creation still
        // matches the init one.
        EXPECT_EQ(api->live().rc_target_bitrate, 777u);
    }
}

TEST(Vp8Encoder, SizeMismatch) {
    auto encoder = Encoder::create(config(1920, 1080));
    ASSERT_TRUE(encoder);
    const auto picture = media::I420Planes::create(1280, 720);
    auto result = encoder->encode(picture.view(), ms(0), false);
    ASSERT_FALSE(result);
    EXPECT_EQ(to_string(result.error()), "frame is (1280, 720), encoder was configured for (1920, 1080)");
    // The error is a typed SizeMismatch and not only text, so callers can match on its kind.
    EXPECT_TRUE(std::holds_alternative<encode::EncoderError::SizeMismatch>(result.error().value));
}

TEST(Vp8Encoder, ShortPlanesAreRefusedBeforeEncoding) {
    auto api = std::make_shared<RecordingApi>();
    auto encoder = Encoder::create(config(64, 48), api);
    ASSERT_TRUE(encoder);
    const auto picture = media::I420Planes::create(64, 48);
    const auto whole = picture.view();
    // The last chroma and luma rows need only the width, not a whole stride: with a chroma stride
    // of 32, uv_need is 32 * 23 + 32 = 768 bytes.
    const uint64_t uv_need = uint64_t{whole.uv_stride} * (48 / 2 - 1) + 64 / 2;
    const uint64_t y_need = uint64_t{whole.y_stride} * 47 + 64;

    // Each view shortens one plane by a single byte, or sets a stride below the row width (63 < 64
    // and 31 < 32).
    std::vector<media::I420View> short_views;
    auto v = whole;
    v.u = whole.u.first(uv_need - 1);
    short_views.push_back(v);
    v = whole;
    v.v = whole.v.first(uv_need - 1);
    short_views.push_back(v);
    v = whole;
    v.y = whole.y.first(y_need - 1);
    short_views.push_back(v);
    v = whole;
    v.y_stride = 63;
    short_views.push_back(v);
    v = whole;
    v.uv_stride = 31;
    short_views.push_back(v);
    for (const auto& view : short_views) {
        auto result = encoder->encode(view, ms(0), false);
        ASSERT_FALSE(result);
        EXPECT_EQ(to_string(result.error()),
                  "invalid encoder settings: I420 planes too small for their size and stride");
    }
    // No refused view reached the encode call.
    EXPECT_TRUE(api->encodes.empty());

    // Exactly long enough is fine.
    v = whole;
    // Exactly the computed lengths, so the bound is inclusive.
    v.y = whole.y.first(y_need);
    v.u = whole.u.first(uv_need);
    v.v = whole.v.first(uv_need);
    EXPECT_TRUE(encoder->encode(v, ms(0), false));
}

TEST(Vp8Encoder, TimestampsAlwaysIncrease) {
    auto api = std::make_shared<RecordingApi>();
    auto encoder = Encoder::create(config(64, 48), api);
    ASSERT_TRUE(encoder);
    const auto picture = media::I420Planes::create(64, 48);
    // The timestamps repeat (0 and 0) and go backwards (5 then 3), yet every frame is accepted.
    for (uint64_t t : {0, 0, 5, 3, 2000}) ASSERT_TRUE(encoder->encode(picture.view(), ms(t), false));
    ASSERT_TRUE(encoder->encode(picture.view(), {2, 999'999}, false));  // rounds down to 2000 ms
    std::vector<std::pair<int64_t, unsigned long>> got;
    for (const auto& call : api->encodes) got.emplace_back(call.pts, call.duration);
    // The real clock gives 0, 1, 5, 6, 2000, 2001 ms; libvpx sees a steady
    // clock that starts at the first gap and moves by at most 6 % a frame,
    // and the 2 s still counts as one interval.
    EXPECT_EQ(got, (std::vector<std::pair<int64_t, unsigned long>>{
                       {0, 1}, {1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 1}}));
}

// Rounds fractional milliseconds to whole nanoseconds: 1000.0 / 15 ms gives {0, 66'666'667}.
encode::Timestamp at_ms(double millis) {
    const auto ns = static_cast<uint64_t>(std::llround(millis * 1e6));
    return {ns / 1'000'000'000, static_cast<uint32_t>(ns % 1'000'000'000)};
}

// Frames that come unevenly, and a steady pace broken by a still screen or a
// pause: the gaps between the ends libvpx sees (from which it shares out the
// bitrate) never change by a tenth from one frame to the next, and their sum
// keeps up with the real time, less the still or the pause, which owes
// libvpx nothing.
TEST(Vp8Encoder, UnevenFramesStillsAndPausesGiveLibvpxASteadyClock) {
    struct Case {
        const char* name;
        std::vector<double> gaps;
        double paused_ms;
    };
    std::vector<double> uneven;
    // Twenty blocks of ten gaps, each block summing to 1315 ms, so t ends at 26300 ms after 200
    // gaps.
    for (int i = 0; i < 20; ++i) uneven.insert(uneven.end(), {61, 61, 300, 61, 150, 61, 61, 400, 70, 90});
    const auto steady_around = [](double gap_ms) {
        // 150 frames at 15 fps take 10000 ms on each side of the long gap. The still case
        // therefore ends at t = 21500, and the pts is checked against 21500 - 1500 = 20000.
        std::vector<double> gaps(150, 1000.0 / 15);
        gaps.push_back(gap_ms);
        gaps.insert(gaps.end(), 150, 1000.0 / 15);
        return gaps;
    };
    const Case cases[] = {
        {"uneven", uneven, 0},
        {"still then scroll", steady_around(1500), 1500},
        {"pause and resume", steady_around(700), 700},
    };
    for (const Case& c : cases) {
        auto api = std::make_shared<RecordingApi>();
        auto encoder = Encoder::create(config(64, 48), api);
        ASSERT_TRUE(encoder);
        const auto picture = media::I420Planes::create(64, 48);
        double t = 0;
        ASSERT_TRUE(encoder->encode(picture.view(), at_ms(t), false));
        for (double gap : c.gaps) {
            t += gap;
            ASSERT_TRUE(encoder->encode(picture.view(), at_ms(t), false));
        }
        std::vector<int64_t> ends;
        // The end of each frame is its pts plus its duration, and steadiness is judged on the
        // spacing of these ends.
        for (const auto& call : api->encodes) ends.push_back(call.pts + static_cast<int64_t>(call.duration));
        std::vector<size_t> changed;  // frames whose gap moved by a tenth or more
        // Starts at 2 because a change needs two earlier ends. A step from a 10 to an 11 ms
        // spacing is exactly a tenth and is counted.
        for (size_t i = 2; i < ends.size(); ++i) {
            const double last = static_cast<double>(ends[i - 1] - ends[i - 2]);
            const double gap = static_cast<double>(ends[i] - ends[i - 1]);
            if (std::abs(gap - last) / last >= 0.1) changed.push_back(i);
        }
        // gtest evaluates the streamed message only on failure, so changed.front() is read only
        // when changed is not empty.
        EXPECT_TRUE(changed.empty()) << c.name << ": " << changed.size() << " changes of a tenth, the first at frame "
                                     << changed.front();
        const double seen = static_cast<double>(api->encodes.back().pts);
        // The last pts is in the encoder's 1/1000 timebase, so its ratio to the real time less the
        // pause must fall within 0.9 to 1.1.
        EXPECT_NEAR(seen / (t - c.paused_ms), 1.0, 0.1) << c.name;
    }
}

TEST(Vp8Encoder, FailedEncodeStillAdvancesTheClock) {
    auto api = std::make_shared<RecordingApi>();
    auto encoder = Encoder::create(config(64, 48), api);
    ASSERT_TRUE(encoder);
    const auto picture = media::I420Planes::create(64, 48);
    api->fail_encode = true;
    auto failed = encoder->encode(picture.view(), ms(10), false);
    ASSERT_FALSE(failed);
    EXPECT_EQ(to_string(failed.error()), "vp8 encode: Memory allocation error");
    api->fail_encode = false;
    // The retry carries the same 10 ms timestamp as the failed frame, so pts 1 shows that the
    // failed frame had already used the clock.
    ASSERT_TRUE(encoder->encode(picture.view(), ms(10), false));
    EXPECT_EQ(api->encodes.back().pts, 1);  // 1 ms after the failed frame
}

// libvpx's own speed choice, overspending at its highest quantizer for a
// second, is replaced by a fixed speed once; a fixed speed asked for, or a
// quantizer with room left, is never touched.
TEST(Vp8Encoder, OverspendingAtTheHighestQuantizerPinsTheSpeed) {
    struct Case {
        const char* name;
        int cpu_used;
        int quantizer;
        bool pinned;
    };
    for (const Case& c : {Case{"own choice overspends", 8, 56, true}, Case{"fixed speed", -8, 56, false},
                          Case{"room left", 8, 40, false}}) {
        auto api = std::make_shared<RecordingApi>();
        // scripted_quantizer makes RecordingApi report this quantizer. 56 is the configured
        // maximum, and 40 leaves room below it.
        api->scripted_quantizer = c.quantizer;
        // Scrolling text at 20 kbps overspends whatever libvpx does.
        auto encoder = Encoder::create(
            {.width = 320, .height = 192, .bitrate_kbps = 20, .cpu_used = c.cpu_used}, api);
        ASSERT_TRUE(encoder) << c.name;
        SyntheticFrames source(capture::Scenario::Scroll, 320, 192, 15);
        // 45 frames at 15 fps span three seconds, enough for a one-second overspend to show. The
        // integer division truncates, so frame 2 is at 133 ms.
        for (uint64_t i = 0; i < 45; ++i) ASSERT_TRUE(encoder->encode(source.next(), ms(i * 1000 / 15), false));
        std::vector<int> speeds;
        for (const auto& [id, value] : api->int_controls) {
            if (id == VP8E_SET_CPUUSED) speeds.push_back(value);
        }
        // A pin adds one cpu_used control of -6 after the one made at creation. Otherwise
        // creation's control is the only one.
        const std::vector<int> expected = c.pinned ? std::vector{c.cpu_used, -6} : std::vector{c.cpu_used};
        EXPECT_EQ(speeds, expected) << c.name;
        // The pin shows only in description(); settings() keeps the cpu_used that was asked for.
        EXPECT_EQ(encoder->settings().cpu_used, c.cpu_used) << c.name;
        const std::optional<std::string> pinned_text =
            "speed pinned at cpu_used -6: libvpx's own choice overspent at the highest quantizer";
        EXPECT_EQ(encoder->description(), c.pinned ? pinned_text : std::nullopt) << c.name;
    }
}

// Counts the recorded cpu_used controls, so a rise across one encode marks the frame where a pin
// was tried.
size_t speed_controls(const RecordingApi& api) {
    return static_cast<size_t>(
        std::ranges::count_if(api.int_controls, [](auto control) { return control.first == VP8E_SET_CPUUSED; }));
}

// A pin that libvpx refuses costs nothing: the frame that showed the overspend
// is returned, the encoder goes on with libvpx's own choice, and the pin is
// not tried again. Only the description tells.
TEST(Vp8Encoder, FailedSpeedPinKeepsTheFrameAndTheEncoder) {
    auto api = std::make_shared<RecordingApi>();
    api->scripted_quantizer = 56;
    const encode::EncoderSettings asked{.cpu_used = 8, .width = 320, .height = 192, .fps = 15, .bitrate_kbps = 20,
                                        .threads = 1};
    auto encoder = Encoder::create_from_settings(asked, api);
    ASSERT_TRUE(encoder);
    // Set only after creation, so the configured speed goes through and only the pin fails.
    api->fail_control_id = VP8E_SET_CPUUSED;
    SyntheticFrames source(capture::Scenario::Scroll, 320, 192, 15);
    std::optional<uint64_t> tried_at;
    for (uint64_t i = 0; i < 45; ++i) {
        const size_t before = speed_controls(*api);
        auto result = encoder->encode(source.next(), ms(i * 1000 / 15), false);
        ASSERT_TRUE(result) << "frame " << i << ": " << to_string(result.error());
        ASSERT_TRUE(*result) << "frame " << i;
        EXPECT_FALSE((*result)->data.empty());
        // tried_at ends as the last frame whose encode added a cpu_used control.
        if (speed_controls(*api) > before) tried_at = i;
    }
    ASSERT_TRUE(tried_at) << "the speed was never pinned";
    EXPECT_LT(*tried_at, 44u);  // frames went on after it
    EXPECT_EQ(speed_controls(*api), 2u);  // the configured speed, then the one pin
    // Even after a failed pin, settings() still equals what was asked.
    EXPECT_EQ(encoder->settings(), asked);
    EXPECT_EQ(encoder->description(),
              "speed chosen by libvpx (cpu_used 8); pinning it at cpu_used -6 failed: vp8 set cpu_used: Unspecified "
              "internal error");
}

TEST(Vp8Encoder, LastKeyframeOnlyUntilADeltaFrame) {
    auto encoder = Encoder::create(config(320, 180));
    ASSERT_TRUE(encoder);
    EXPECT_FALSE(encoder->last_keyframe());
    auto first = encoder->encode(text_page(320, 180, 0).view(), ms(0), false);
    ASSERT_TRUE(first && *first);
    EXPECT_TRUE((*first)->keyframe);
    const std::vector<uint8_t> key_bytes((*first)->data.begin(), (*first)->data.end());
    ASSERT_TRUE(encoder->last_keyframe());
    // last_keyframe() holds the same bytes as the keyframe just returned.
    EXPECT_TRUE(std::ranges::equal(*encoder->last_keyframe(), key_bytes));

    auto delta = encoder->encode(text_page(320, 180, 3).view(), ms(66), false);
    ASSERT_TRUE(delta && *delta);
    EXPECT_FALSE((*delta)->keyframe);
    EXPECT_FALSE(encoder->last_keyframe());

    // Passing true forces a keyframe, which fills last_keyframe() again after the delta frame
    // emptied it.
    auto key = encoder->encode(text_page(320, 180, 6).view(), ms(133), true);
    ASSERT_TRUE(key && *key);
    EXPECT_TRUE((*key)->keyframe);
    ASSERT_TRUE(encoder->last_keyframe());
    EXPECT_TRUE(std::ranges::equal(*encoder->last_keyframe(), (*key)->data));
}

// The copy of each keyframe goes into room the encoder made at its start:
// keyframes of any picture, small and large, take no allocation. The first
// keyframe, which lets the codec make its own buffers, is of a flat picture
// and so a few bytes: those counted after it are larger, so only room made
// beforehand keeps the first of them from allocating.
TEST(Vp8Encoder, KeepingAKeyframeTakesNoAllocation) {
    auto encoder = Encoder::create(config(320, 180));
    ASSERT_TRUE(encoder);
    auto flat = encoder->encode(media::I420Planes::create(320, 180).view(), ms(0), true);
    ASSERT_TRUE(flat && *flat && (*flat)->keyframe);
    const size_t warm_up = (*flat)->data.size();
    uint64_t millis = 0;
    size_t largest = 0;
    for (uint32_t i = 1; i <= 8; ++i) {
        // Built before counting: only the encoder's own allocations count.
        const media::I420Planes picture = i % 2 ? video_frame(320, 180, i) : text_page(320, 180, i);
        // Counts allocations from here until count() is read, so only the encode is measured.
        alloc_counter::AllocationCount during;
        auto key = encoder->encode(picture.view(), ms(millis += 66), true);
        const uint64_t allocations = during.count();
        ASSERT_TRUE(key && *key && (*key)->keyframe);
        EXPECT_GT((*key)->data.size(), warm_up) << "keyframe " << i;
        largest = std::max(largest, (*key)->data.size());
        EXPECT_EQ(allocations, 0u) << "keyframe " << i << " of " << (*key)->data.size() << " bytes";
        ASSERT_TRUE(encoder->last_keyframe());
        EXPECT_TRUE(std::ranges::equal(*encoder->last_keyframe(), (*key)->data));
    }
    EXPECT_GT(largest, 1000u);  // pictures the size of a real keyframe, not a few bytes
}

TEST(Vp8Encoder, KeyframeQuantizerCapIsAppliedAndRestored) {
    auto api = std::make_shared<RecordingApi>();
    // A low bitrate makes the rate control reach for coarse quantizers.
    auto encoder = Encoder::create(config(640, 360, 100), api);
    ASSERT_TRUE(encoder);
    // A plain frame and then a keyframe forced through encode(). That keyframe gets no cap, as
    // config_sets later shows, and so gives the quantizer to compare against.
    ASSERT_TRUE(encoder->encode(text_page(640, 360, 0).view(), ms(0), false));
    ASSERT_TRUE(encoder->encode(text_page(640, 360, 40).view(), ms(66), true));
    const int uncapped_q = api->last_quantizer();

    auto key = encoder->encode_keyframe(text_page(640, 360, 80).view(), ms(133));
    ASSERT_TRUE(key && *key);
    EXPECT_TRUE((*key)->keyframe);
    EXPECT_LE(api->last_quantizer(), 20);
    EXPECT_GT(uncapped_q, 20);
    // Only encode_keyframe made configuration sets: one lowering the maximum to the cap of 20, and
    // one putting 56 back.
    ASSERT_EQ(api->config_sets.size(), 2u);
    EXPECT_EQ(api->config_sets[0].rc_max_quantizer, 20u);
    EXPECT_EQ(api->config_sets[1].rc_max_quantizer, 56u);
    EXPECT_EQ(api->live().rc_max_quantizer, 56u);
}

TEST(Vp8Encoder, KeyframeCapAboveTheMaximumChangesNothing) {
    auto api = std::make_shared<RecordingApi>();
    Vp8Config c = config(320, 180);
    // A cap of 60 is above the maximum of 56, so there is nothing to lower or restore.
    c.keyframe_max_q = 60;
    auto encoder = Encoder::create(c, api);
    ASSERT_TRUE(encoder);
    auto key = encoder->encode_keyframe(text_page(320, 180, 0).view(), ms(0));
    ASSERT_TRUE(key && *key);
    EXPECT_TRUE(api->config_sets.empty());
}

TEST(Vp8Encoder, FailedKeyframeEncodeStillRestoresTheMaximum) {
    auto api = std::make_shared<RecordingApi>();
    auto encoder = Encoder::create(config(320, 180), api);
    ASSERT_TRUE(encoder);
    api->fail_encode = true;
    auto key = encoder->encode_keyframe(text_page(320, 180, 0).view(), ms(0));
    ASSERT_FALSE(key);
    EXPECT_EQ(std::get<encode::EncoderError::Codec>(key.error().value).op, "encode");
    // Both sets still happen: the maximum is restored even when the encode between them fails.
    EXPECT_EQ(api->config_sets.size(), 2u);
    EXPECT_EQ(api->live().rc_max_quantizer, 56u);
}

TEST(Vp8Encoder, FailedRestoreLosesTheFrame) {
    auto api = std::make_shared<RecordingApi>();
    auto encoder = Encoder::create(config(320, 180), api);
    ASSERT_TRUE(encoder);
    // Index 1 is the restore. The cap of 20 applies and the encode runs, but the frame is not
    // returned.
    api->fail_config_set_at = 1;
    auto key = encoder->encode_keyframe(text_page(320, 180, 0).view(), ms(0));
    ASSERT_FALSE(key);
    EXPECT_EQ(to_string(key.error()), "vp8 enc_config_set: Unspecified internal error");
    // The next keyframe encode starts from the maximum as it now stands.
    EXPECT_EQ(api->live().rc_max_quantizer, 20u);
    ASSERT_TRUE(encoder->encode_keyframe(text_page(320, 180, 2).view(), ms(66)));
    // Still two sets: with the live maximum already at 20, the cap needs no set and therefore no
    // restore.
    EXPECT_EQ(api->config_sets.size(), 2u);
}

TEST(Vp8Encoder, FailedCapSkipsTheEncode) {
    auto api = std::make_shared<RecordingApi>();
    auto encoder = Encoder::create(config(320, 180), api);
    ASSERT_TRUE(encoder);
    // Index 0 is the cap itself, so the error returns before any encode call.
    api->fail_config_set_at = 0;
    auto key = encoder->encode_keyframe(text_page(320, 180, 0).view(), ms(0));
    ASSERT_FALSE(key);
    EXPECT_EQ(to_string(key.error()), "vp8 enc_config_set: Unspecified internal error");
    EXPECT_TRUE(api->encodes.empty());
}

TEST(Vp8Encoder, ReconfigureNewFpsOnlyRecords) {
    auto api = std::make_shared<RecordingApi>();
    auto encoder = Encoder::create_from_settings(settings(320, 180), api);
    ASSERT_TRUE(encoder);
    auto next = settings(320, 180);
    next.fps = 60;
    // A new fps only changes the stored settings, with no new init and no configuration set.
    ASSERT_TRUE(encoder->reconfigure(next));
    EXPECT_EQ(encoder->settings(), next);
    EXPECT_EQ(api->init_configs.size(), 1u);
    EXPECT_TRUE(api->config_sets.empty());
}

TEST(Vp8Encoder, ReconfigureNewBitrateChangesOnlyTheTarget) {
    auto api = std::make_shared<RecordingApi>();
    auto encoder = Encoder::create_from_settings(settings(320, 180, 1000), api);
    ASSERT_TRUE(encoder);
    // A new bitrate is one configuration set on the live encoder, and the maximum quantizer stays
    // at 56.
    ASSERT_TRUE(encoder->reconfigure(settings(320, 180, 1500)));
    EXPECT_EQ(api->init_configs.size(), 1u);
    ASSERT_EQ(api->config_sets.size(), 1u);
    EXPECT_EQ(api->live().rc_target_bitrate, 1500u);
    EXPECT_EQ(api->live().rc_max_quantizer, 56u);
    EXPECT_EQ(encoder->settings().bitrate_kbps, 1500u);
}

TEST(Vp8Encoder, ReconfigureToBitrateZeroKeepsRunning) {
    auto api = std::make_shared<RecordingApi>();
    auto encoder = Encoder::create_from_settings(settings(320, 180, 1000), api);
    ASSERT_TRUE(encoder);
    // A zero bitrate is refused with the same error as at creation, and the live target and stored
    // settings stay at 1000.
    auto result = encoder->reconfigure(settings(320, 180, 0));
    ASSERT_FALSE(result);
    EXPECT_EQ(to_string(result.error()), "invalid encoder settings: bitrate must be positive");
    EXPECT_EQ(api->live().rc_target_bitrate, 1000u);
    EXPECT_EQ(encoder->settings().bitrate_kbps, 1000u);
}

TEST(Vp8Encoder, ReconfigureNewSizeRebuilds) {
    auto api = std::make_shared<RecordingApi>();
    auto encoder = Encoder::create_from_settings(settings(320, 180), api);
    ASSERT_TRUE(encoder);
    ASSERT_TRUE(encoder->encode(text_page(320, 180, 0).view(), ms(0), false));
    ASSERT_TRUE(encoder->encode(text_page(320, 180, 2).view(), ms(66), false));
    // A new size destroys the old context and inits a new one, which also drops the kept keyframe.
    ASSERT_TRUE(encoder->resize(640, 360));
    EXPECT_EQ(api->init_configs.size(), 2u);
    EXPECT_EQ(api->destroys, 1);
    EXPECT_EQ(encoder->size(), (media::Size{640, 360}));
    EXPECT_EQ(encoder->debug_string(), "Encoder { width: 640, height: 360 }");
    EXPECT_FALSE(encoder->last_keyframe());
    auto next = encoder->encode(text_page(640, 360, 4).view(), ms(133), false);
    ASSERT_TRUE(next && *next);
    // The first frame of the rebuilt encoder is a keyframe, though none was forced.
    EXPECT_TRUE((*next)->keyframe);
    EXPECT_EQ(api->encodes.back().pts, 0);  // a new encoder starts its own clock
}

TEST(Vp8Encoder, AbsentOptionToItsDefaultStillRebuilds) {
    auto api = std::make_shared<RecordingApi>();
    auto encoder = Encoder::create_from_settings(settings(320, 180), api);
    ASSERT_TRUE(encoder);
    auto next = settings(320, 180);
    // settings() leaves cpu_used absent, which means 8. Naming 8 outright still counts as a change
    // and rebuilds.
    next.cpu_used = 8;
    ASSERT_TRUE(encoder->reconfigure(next));
    EXPECT_EQ(api->init_configs.size(), 2u);
    EXPECT_EQ(encoder->settings().cpu_used, 8);
}

TEST(Vp8Encoder, FailedRebuildKeepsTheOldEncoder) {
    auto api = std::make_shared<RecordingApi>();
    auto encoder = Encoder::create_from_settings(settings(320, 180), api);
    ASSERT_TRUE(encoder);
    // The odd width is refused before the old context is touched: there is no destroy, and
    // encoding goes on at 320x180.
    auto result = encoder->resize(321, 180);
    ASSERT_FALSE(result);
    EXPECT_EQ(to_string(result.error()),
              "invalid encoder settings: width and height must be even and at least 2");
    EXPECT_EQ(encoder->size(), (media::Size{320, 180}));
    EXPECT_TRUE(encoder->encode(text_page(320, 180, 0).view(), ms(0), false));
    EXPECT_EQ(api->destroys, 0);
}

}  // namespace
}  // namespace vp8

namespace vp8 {
namespace {

TEST(Vp8Config, AbsentOptionsTakeTheDefaults) {
    encode::EncoderSettings s{.width = 640, .height = 360, .fps = 30, .bitrate_kbps = 900, .threads = 2};
    // Absent options become cpu_used 8, static_threshold 100, keyframe_max_q 20 and screen_content
    // true.
    EXPECT_EQ(config_from_settings(s),
              (Vp8Config{.width = 640, .height = 360, .bitrate_kbps = 900, .cpu_used = 8, .threads = 2,
                         .static_threshold = 100, .keyframe_max_q = 20, .screen_content = true}));
    // Given values, including 0 and false, pass through as they are instead of being taken as
    // absent.
    s.cpu_used = -4;
    s.static_threshold = 0;
    s.keyframe_max_q = 30;
    s.screen_content = false;
    EXPECT_EQ(config_from_settings(s),
              (Vp8Config{.width = 640, .height = 360, .bitrate_kbps = 900, .cpu_used = -4, .threads = 2,
                         .static_threshold = 0, .keyframe_max_q = 30, .screen_content = false}));
}

}  // namespace
}  // namespace vp8
