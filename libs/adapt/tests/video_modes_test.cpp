/*
 * Checks VideoModes, which holds the normal preset built from the frame rate and bitrate options
 * and switches to video presets as capture::VideoEvent reports arrive. The event handlers and
 * set_optimize return the new effective settings only when these change. Also checks
 * stepped_settings and capture_fps, which derive encoder settings and the capture rate from a
 * VideoMode, a ladder level and whether the ladder is off.
 */
#include "adapt/video_modes.h"

#include <base/invariant.h>
#include <gtest/gtest.h>

#include <limits>

namespace adapt {
namespace {

using capture::Cadence;
using capture::VideoEvent;
using Kind = capture::VideoEventKind;

constexpr media::Rect kBox{320, 180, 1600, 900};
constexpr VideoSettings kNormal15{15, 1920, 1080, 3000, 1, Tuning::Screen};

// Builds a cadence with the given standard rate; the helpers below wrap it in Enter, Move and
// CadenceChange events.
Cadence rate(std::optional<uint32_t> standard) { return Cadence{standard, static_cast<double>(standard.value_or(17)), true}; }
VideoEvent enter(std::optional<uint32_t> standard, media::Rect box = kBox) {
    return {{}, VideoEvent::Enter{box, false, rate(standard)}};
}
VideoEvent move_to(std::optional<uint32_t> standard, media::Rect box = kBox) {
    return {{}, VideoEvent::Move{box, false, rate(standard)}};
}
VideoEvent cadence_change(std::optional<uint32_t> standard) {
    return {{}, VideoEvent::CadenceChange{rate(standard)}};
}
VideoEvent exit_event() { return {{}, VideoEvent::Exit{}}; }

TEST(VideoModes, NormalPresetFromTheOptions) {
    // The normal preset is screen-tuned at the full 1920x1080 with one thread. A zero frame rate
    // option is raised to 1.
    EXPECT_EQ(VideoModes(15, 3000, false).current(), kNormal15);
    EXPECT_EQ(VideoModes(0, 3000, false).current().fps, 1u);
}

TEST(VideoModes, OptimizeWithoutVideo) {
    VideoModes modes(15, 3000, false);
    // With no video detected, optimize goes straight to the 60 fps, 8000 kbps video preset. A
    // repeated call changes nothing and returns none.
    auto changed = modes.set_optimize(true);
    ASSERT_TRUE(changed);
    EXPECT_EQ(*changed, (VideoSettings{60, 1280, 720, 8000, 2, Tuning::Video}));
    EXPECT_EQ(to_string(*changed), "60 fps, up to 1280x720, 8000 kbps, 2 threads, video tuning");
    EXPECT_FALSE(modes.set_optimize(true));
    EXPECT_EQ(modes.set_optimize(false), kNormal15);
}

// Each row: one event and the effective settings after it (none: unchanged).
struct EventStep {
    VideoEvent event;
    std::optional<VideoSettings> change;
};

// Feeds the events in order to one VideoModes and compares each returned change.
void run_events(VideoModes& modes, const std::vector<EventStep>& steps) {
    for (size_t i = 0; i < steps.size(); ++i) {
        EXPECT_EQ(modes.on_video_event(steps[i].event), steps[i].change) << "event " << i;
    }
}

constexpr VideoSettings kVideo30{30, 1280, 720, 6000, 2, Tuning::Video};
constexpr VideoSettings kVideo25{25, 1280, 720, 6000, 2, Tuning::Video};

TEST(VideoModes, ModeAFollowsTheDetector) {
    // With the third argument true, detections switch the settings; with it false only the region
    // is tracked, as the next test shows.
    VideoModes modes(15, 3000, true);
    // 50 halves to 25 and 60 to 30, while 24 maps to 30, which is already set by then.
    run_events(modes, std::vector<EventStep>{
                          {enter(50), kVideo25},         // 50 fps content: half of it
                          {move_to(std::nullopt), std::nullopt},      // a move without a rate keeps 50
                          {cadence_change(60), kVideo30},
                          {cadence_change(24), std::nullopt},      // 24 never changes 30
                          {VideoEvent{{}, VideoEvent::Protected{true}}, std::nullopt},
                          {exit_event(), kNormal15},
                          {exit_event(), std::nullopt},            // already normal: nothing
                      });
    // Exit clears the region as well.
    EXPECT_FALSE(modes.region());
}

TEST(VideoModes, RegionFollowsEnterAndMove) {
    VideoModes modes(15, 3000, false);
    const media::Rect moved{0, 0, 640, 360};
    EXPECT_FALSE(modes.on_video_event(enter(30)));  // mode off: region only
    EXPECT_EQ(modes.region(), kBox);
    modes.on_video_event(move_to(30, moved));
    EXPECT_EQ(modes.region(), moved);
    EXPECT_EQ(modes.current(), kNormal15);
}

TEST(VideoModes, MoveWithoutStandardRateKeepsAKnownRate) {
    VideoModes modes(15, 3000, true);
    // With optimize on, a 60 fps source keeps 60, and a move with no standard rate leaves the
    // known cadence as it was.
    ASSERT_TRUE(modes.set_optimize(true));
    modes.on_video_event(enter(60));
    modes.on_video_event(move_to(std::nullopt));
    EXPECT_EQ(modes.cadence(), (MeasuredCadence{60}));
    EXPECT_EQ(modes.current().fps, 60u);
}

TEST(VideoModes, UnmeasuredEnterThenCadenceStaysUnknown) {
    VideoModes modes(15, 3000, true);
    // An enter without a measurement records none, and the later cadence report is not taken. The
    // preset stays normal until a move brings a measurement, even one with no standard rate, which
    // selects 30 fps video.
    EXPECT_FALSE(modes.on_report(Kind::Enter, kBox, std::nullopt));
    EXPECT_FALSE(modes.on_report(Kind::Cadence, std::nullopt, MeasuredCadence{30}));
    EXPECT_FALSE(modes.cadence());
    EXPECT_EQ(modes.current(), kNormal15);
    EXPECT_EQ(modes.on_report(Kind::Move, kBox, MeasuredCadence{std::nullopt}), kVideo30);
}

TEST(VideoModes, EvenStandardRatesAboveOursAreHalved) {
    struct Case {
        bool optimize;
        uint32_t standard;
        uint32_t fps;
        uint32_t kbps;
    };
    // Without optimize, 50 and 60 halve to 25 and 30, and other rates get 30, all at 6000 kbps.
    // With optimize, every rate keeps 60 at 8000 kbps.
    const Case cases[] = {
        {false, 24, 30, 6000}, {false, 25, 30, 6000}, {false, 30, 30, 6000}, {false, 50, 25, 6000},
        {false, 60, 30, 6000}, {true, 50, 60, 8000},  {true, 60, 60, 8000},  {true, 24, 60, 8000},
    };
    for (const auto& c : cases) {
        VideoModes modes(15, 3000, true);
        modes.set_optimize(c.optimize);
        modes.on_video_event(enter(c.standard));
        EXPECT_EQ(modes.current().fps, c.fps) << c.standard;
        EXPECT_EQ(modes.current().bitrate_kbps, c.kbps) << c.standard;
    }
}

TEST(SteppedSettings, OnlyModeAUsesTheVideoPreset) {
    VideoModes modes(15, 3000, true);
    // Enter at 60 makes the current settings kVideo30. Level 3 shrinks them to 640x360, and ladder
    // off (true) returns them unstepped. Modes B and Off use the normal preset instead.
    modes.on_video_event(enter(60));
    EXPECT_EQ(stepped_settings(VideoMode::A, modes, 1, false), kVideo30);
    EXPECT_EQ(stepped_settings(VideoMode::A, modes, 3, false),
              (VideoSettings{30, 640, 360, 6000, 2, Tuning::Video}));
    EXPECT_EQ(stepped_settings(VideoMode::A, modes, 3, true), kVideo30);
    EXPECT_EQ(stepped_settings(VideoMode::B, modes, 3, false), kNormal15);
    EXPECT_EQ(stepped_settings(VideoMode::Off, modes, 3, false), kNormal15);
}

TEST(SteppedSettings, ScreenTuningIsNeverStepped) {
    // Here the normal preset is screen-tuned at 60 fps, and even level 4 leaves it at 60.
    VideoModes modes(60, 3000, false);
    EXPECT_EQ(stepped_settings(VideoMode::A, modes, 4, false).fps, 60u);
}

TEST(CaptureFps, Table) {
    VideoModes normal(15, 3000, true);
    VideoModes video30(15, 3000, true);
    video30.on_video_event(enter(30));
    VideoModes video60(15, 3000, true);
    video60.set_optimize(true);

    struct Case {
        const char* name;
        VideoMode mode;
        const VideoModes* modes;
        uint64_t level;
        bool ladder_off;
        uint32_t fps;
    };
    // In mode A the capture rate is twice the stepped video rate. video60 gives 120 at level 0,
    // and 60 at level 1, where the ladder brings it to 30. video30 at level 4 gives 30, twice 15.
    // Mode Off keeps the normal 15.
    const Case cases[] = {
        {"normal preset", VideoMode::A, &normal, 1, false, 15},
        {"video 30", VideoMode::A, &video30, 1, false, 60},
        {"video 60 at level 0", VideoMode::A, &video60, 0, false, 120},
        {"video 60 at level 1", VideoMode::A, &video60, 1, false, 60},
        {"video 60 ladder off", VideoMode::A, &video60, 1, true, 120},
        {"video 30 at level 4", VideoMode::A, &video30, 4, false, 30},
        {"mode b: track at 30", VideoMode::B, &video30, 1, false, 60},
        {"mode b: track at level 4", VideoMode::B, &video30, 4, false, 30},
        {"mode off keeps normal", VideoMode::Off, &video30, 1, false, 15},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(capture_fps(c.mode, *c.modes, c.level, c.ladder_off), c.fps) << c.name;
    }
}

TEST(CaptureFps, HugeFrameRateOptionDoesNotWrap) {
    constexpr uint32_t kMax = std::numeric_limits<uint32_t>::max();
    VideoModes modes(kMax, 3000, true);
    // Mode Off returns the normal frame rate unchanged, here the largest uint32_t.
    EXPECT_EQ(capture_fps(VideoMode::Off, modes, 1, false), kMax);
    modes.on_video_event(enter(30));
    // Mode b with a screen main stream at 2^32 - 1 fps: doubled would wrap.
    EXPECT_EQ(capture_fps(VideoMode::B, modes, 1, true), 120u);
}

TEST(CaptureFps, LevelBeyondTheLadderIsABrokenInvariant) {
    VideoModes modes(15, 3000, true);
    modes.set_optimize(true);
    // Level 5 is past the ladder for both functions.
    EXPECT_THROW(capture_fps(VideoMode::A, modes, 5, false), base::BrokenInvariant);
    EXPECT_THROW(stepped_settings(VideoMode::A, modes, 5, false), base::BrokenInvariant);
}

}  // namespace
}  // namespace adapt
