/*
 * Tests drive VideoDetector through Loop, a 30 fps capture loop that paints changed rectangles
 * into a luma canvas and records each event with the frame index that produced it. They check when
 * ENTER, EXIT, MOVE and PROTECTED fire and what their texts say. Other tests set an ActiveVideo's
 * cadence fields directly to exercise estimate_cadence and cadence_change. The rest fill a
 * DetectorState history ring by hand to check evaluate's rejections, its box choice and its rate.
 */
#include "capture/video_detector.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "video/detector_state.h"
#include "video/detector_test_support.h"

namespace capture {
namespace {

using media::Rect;
using testing::at_frame;
using testing::at_ms;
using testing::LumaCanvas;

// A 1280x720 box at (320, 180), as the expected ENTER text shows.
constexpr Rect kVideoBox{320, 180, 1600, 900};
constexpr media::Size kScreen{1920, 1080};

// A 30 fps capture loop: one update per frame, with or without a new frame.
struct Loop {
    static constexpr int64_t kFps = 30;
    // The detector starts at frame 0, so event times count from there: frame 30 prints as 1.00 s.
    VideoDetector detector{at_frame(0, kFps)};
    LumaCanvas canvas{1920, 1080};
    int64_t frame = 0;
    std::vector<std::pair<int64_t, std::string>> events;

    std::optional<VideoEvent> step(std::vector<Rect> dirty, uint32_t accumulated = 1, bool protected_content = false,
                                   std::vector<Rect> moved = {}, media::Size size = kScreen) {
        std::optional<VideoEvent> e;
        // A step with nothing dirty, nothing moved and no protected flag stands for a tick without
        // a frame, so both optionals go empty, as in the share loop.
        if (dirty.empty() && moved.empty() && !protected_content) {
            e = detector.update(at_frame(frame, kFps), std::nullopt, std::nullopt);
        } else {
            for (const auto& r : dirty) {
                // Rectangles that overrun the fixed 1920x1080 canvas are not painted, but they
                // still reach the detector in changes.
                if (r.right <= canvas.width && r.bottom <= canvas.height) canvas.row_levels(r, static_cast<uint32_t>(frame));
            }
            // accumulated is the number of desktop updates this capture folds; the capture-limited
            // test passes 0 here.
            const media::FrameChanges changes{dirty, moved, size, accumulated, protected_content};
            e = detector.update(at_frame(frame, kFps), changes, canvas.view());
        }
        // Recorded before frame is incremented, so the stored index is the frame of this step.
        if (e) events.emplace_back(frame, to_string(*e));
        ++frame;
        return e;
    }

    // Video in `box` for `count` frames.
    void video(Rect box, int64_t count, uint32_t accumulated = 1) {
        for (int64_t i = 0; i < count; ++i) step({box}, accumulated);
    }
    void idle(int64_t count) {
        for (int64_t i = 0; i < count; ++i) step({});
    }
};

TEST(VideoDetector, VideoAtThirtyFramesEntersAfterOneSecond) {
    Loop loop;
    loop.video(kVideoBox, 31);
    ASSERT_EQ(loop.events.size(), 1u);
    EXPECT_EQ(loop.events[0].first, 30);
    EXPECT_EQ(loop.events[0].second,
              "t=  1.00s video ENTER: 1280x720 at (320, 180), 30 fps (30.0 measured); steady box for 1 s");
}

TEST(VideoDetector, CapturesWithoutUpdateCountsAreCaptureLimited) {
    Loop loop;
    loop.video(kVideoBox, 10);
    // One capture that reports 0 accumulated updates makes the rate unreliable, so the cadence
    // prints as a lower bound, "≥30 fps (capture-limited)".
    loop.step({kVideoBox}, 0);
    loop.video(kVideoBox, 20);
    ASSERT_EQ(loop.events.size(), 1u);
    EXPECT_EQ(loop.events[0].second,
              "t=  1.00s video ENTER: 1280x720 at (320, 180), \u226530 fps (capture-limited); steady box for 1 s");
}

TEST(VideoDetector, FullScreenVideo) {
    Loop loop;
    loop.video({0, 0, 1920, 1080}, 31);
    ASSERT_EQ(loop.events.size(), 1u);
    EXPECT_EQ(loop.events[0].second,
              "t=  1.00s video ENTER: 1920x1080 at (0, 0), full screen, 30 fps (30.0 measured); steady box for 1 s");
}

TEST(VideoDetector, SteadyVideoReportsNothingMoreAndEndsTwoSecondsAfterTheLastSignal) {
    Loop loop;
    loop.video(kVideoBox, 200);
    ASSERT_EQ(loop.events.size(), 1u);
    // The last box frame is frame 199; the evaluation still finds video for
    // 7 more updates (a gap of 233 ms), the last at frame 206.
    loop.idle(100);
    ASSERT_EQ(loop.events.size(), 2u);
    // EXIT comes 60 frames, 2 s at 30 fps, after frame 206: frame 266 is 266/30 = 8.87 s.
    EXPECT_EQ(loop.events[1].first, 206 + 60);
    EXPECT_EQ(loop.events[1].second, "t=  8.87s video EXIT: no video signal for 2 s");
}

TEST(VideoDetector, LargeChangesDelayTheExitUpToFiveSeconds) {
    Loop loop;
    loop.video(kVideoBox, 60);
    // Scrolling over the whole screen from frame 60 on: the video box is
    // still chosen and found for six more frames (frames 60 to 65).
    for (int i = 0; i < 200; ++i) loop.step({{0, 0, 1920, 1080}}, 1, false, {{0, 0, 1920, 1000}});
    ASSERT_EQ(loop.events.size(), 2u);
    // Here the exit waits 150 frames, 5 s, after the last frame with video (frame 65): frame 215
    // is 7.17 s, yet the text still gives the 2 s reason.
    EXPECT_EQ(loop.events[1].first, 65 + 150);
    EXPECT_EQ(loop.events[1].second, "t=  7.17s video EXIT: no video signal for 2 s");
}

TEST(VideoDetector, ScrollingIsNotVideo) {
    Loop loop;
    // Each frame moves almost the whole dirty area, so every record counts as moving content and
    // nothing is reported over these 3 s.
    for (int i = 0; i < 90; ++i) loop.step({{0, 100, 1920, 1080}}, 1, false, {{0, 100, 1920, 1076}});
    EXPECT_TRUE(loop.events.empty());
}

TEST(VideoDetector, ProtectedContentEndsVideoThenShowsAndClears) {
    Loop loop;
    loop.video(kVideoBox, 40);
    loop.step({kVideoBox}, 1, true);  // frame 40
    loop.video(kVideoBox, 1);         // frame 41
    loop.video(kVideoBox, 70);        // up to frame 111: protected is recent until frame 100
    ASSERT_EQ(loop.events.size(), 5u);
    // EXIT at frame 40 is 1.33 s; PROTECTED follows on the next call at frame 41, 1.37 s. It
    // clears at frame 100, 60 frames (2 s) after the protected frame.
    EXPECT_EQ(loop.events[1], std::make_pair(int64_t{40}, std::string("t=  1.33s video EXIT: protected content")));
    EXPECT_EQ(loop.events[2],
              std::make_pair(int64_t{41},
                             std::string("t=  1.37s video PROTECTED: DRM content is blacked out; video mode blocked")));
    EXPECT_EQ(loop.events[3], std::make_pair(int64_t{100}, std::string("t=  3.33s video PROTECTED cleared")));
    // Video again on the next call, no longer blocked.
    EXPECT_EQ(loop.events[4].first, 101);
    EXPECT_EQ(loop.events[4].second.substr(0, 30), "t=  3.37s video ENTER: 1280x72");
}

TEST(VideoDetector, ProtectedContentBlocksEnter) {
    Loop loop;
    // A protected frame every 10 frames (0, 10, …, 40) keeps protected content recent, so only the
    // first PROTECTED event, at 0.00 s, appears and ENTER never does.
    for (int i = 0; i < 50; ++i) loop.step({kVideoBox}, 1, i % 10 == 0);
    ASSERT_EQ(loop.events.size(), 1u);
    EXPECT_EQ(loop.events[0].second, "t=  0.00s video PROTECTED: DRM content is blacked out; video mode blocked");
}

TEST(VideoDetector, SizeChangeEndsVideoAndEmptiesTheHistory) {
    Loop loop;
    loop.video(kVideoBox, 40);
    // A capture size that differs from kScreen ends video with SizeChanged and resets the history
    // ring, first_capture and the active video.
    const auto e = loop.step({kVideoBox}, 1, false, {}, {1280, 720});
    ASSERT_TRUE(e);
    EXPECT_EQ(e->detail, VideoEvent::Detail{VideoEvent::Exit{ExitReason::SizeChanged}});
    EXPECT_EQ(to_string(*e), "t=  1.33s video EXIT: capture size changed");
    const DetectorState& s = loop.detector.state();
    EXPECT_EQ(s.history_next, 0u);
    EXPECT_FALSE(s.history[0].time);
    EXPECT_FALSE(s.first_capture);
    EXPECT_FALSE(s.active);
    EXPECT_EQ(s.capture_size, (media::Size{1280, 720}));
}

TEST(VideoDetector, SizeChangeClearsTheProtectedStateSilently) {
    Loop loop;
    loop.step({kVideoBox}, 1, true);
    ASSERT_TRUE(loop.detector.state().protected_shown);
    // The size change drops protected_shown without an event: the step returns nothing and the log
    // keeps its single entry.
    EXPECT_FALSE(loop.step({{0, 0, 10, 10}}, 1, false, {}, {1280, 720}));
    EXPECT_FALSE(loop.detector.state().protected_shown);
    EXPECT_EQ(loop.events.size(), 1u);
}

TEST(VideoDetector, BoxThatJumpsAndStaysMovesOneSecondAfterItWasFirstFound) {
    Loop loop;
    loop.video(kVideoBox, 60);
    const Rect moved{0, 0, 1280, 720};
    std::optional<int64_t> first_pending;
    for (int i = 0; i < 120 && loop.events.size() < 2; ++i) {
        loop.step({moved});
        const auto& active = loop.detector.state().active;
        // frame has already been incremented by step, so frame - 1 is the frame where the pending
        // box first appeared.
        if (!first_pending && active && active->pending_box_since) first_pending = loop.frame - 1;
    }
    ASSERT_EQ(loop.events.size(), 2u);
    ASSERT_TRUE(first_pending);
    // The move is reported 30 frames, one second, after the pending box first appeared.
    EXPECT_EQ(loop.events[1].first, *first_pending + 30);
    // substr(16) skips the prefix "t=" plus the six-wide time, "s" and " video ".
    EXPECT_EQ(loop.events[1].second.substr(16), "MOVE: 1280x720 at (0, 0), 30 fps (30.0 measured); box moved or resized");
    EXPECT_EQ(loop.detector.state().active->box, moved);
}

TEST(VideoDetector, BoxThatKeepsDriftingNeverMoves) {
    Loop loop;
    loop.video(kVideoBox, 60);
    for (uint32_t i = 0; i < 150; ++i) {
        // The box shifts 10 px every 12 frames (0.4 s), never holding one place for the one second
        // a move needs.
        const uint32_t dx = 10 * (i / 12);
        loop.step({{kVideoBox.left + dx, kVideoBox.top, kVideoBox.right + dx, kVideoBox.bottom}});
    }
    for (const auto& [frame, text] : loop.events) EXPECT_EQ(text.find("MOVE"), std::string::npos) << text;
}

TEST(VideoDetector, SteadyThirtyNeverReportsACadenceChange) {
    Loop loop;
    // 300 frames, 10 s of steady 30 fps: only the ENTER, and the estimate stays at the standard
    // 30.
    loop.video(kVideoBox, 300);
    EXPECT_EQ(loop.events.size(), 1u);
    const auto& active = loop.detector.state().active;
    ASSERT_TRUE(active);
    const auto estimate = estimate_cadence(*active);
    ASSERT_TRUE(estimate);
    EXPECT_EQ(estimate->standard, 30u);
}

// A detector's active video whose three-second estimate is `rate`.
void set_rate(ActiveVideo& a, base::Instant now, double rate) {
    // A 4 s span with a count of rate * 4 gives the requested rate, e.g. 30.0 → 120 updates over 4
    // s.
    a.cadence_start = now - std::chrono::seconds(4);
    a.cadence_last = now;
    a.cadence_count = static_cast<uint64_t>(rate * 4);
}

TEST(CadenceChange, FlippingEverySecondIsNeverReported) {
    ActiveVideo a;
    a.reported = 25;
    a.reliable = true;
    for (int ms = 0; ms < 10000; ms += 33) {
        const base::Instant now = at_ms(ms);
        // The rate flips between 25 and 30 each second, never holding long enough to be reported.
        set_rate(a, now, (ms / 1000) % 2 == 0 ? 25.0 : 30.0);
        EXPECT_FALSE(cadence_change(a, now)) << ms;
    }
}

TEST(CadenceChange, SettledRateIsReportedOnceAfterOneAndAHalfSeconds) {
    ActiveVideo a;
    a.reported = 25;
    a.reliable = true;
    std::vector<int> reported_at;
    for (int ms = 0; ms < 5000; ms += 50) {
        const base::Instant now = at_ms(ms);
        set_rate(a, now, 30.0);
        if (auto c = cadence_change(a, now)) {
            reported_at.push_back(ms);
            EXPECT_EQ(to_string(VideoEvent{std::chrono::milliseconds(ms), VideoEvent::CadenceChange{*c}}),
                      "t=  1.50s video CADENCE: 30 fps (30.0 measured); 3 s average");
        }
    }
    // Reported once, 1.5 s after the new rate appears, and reported becomes 30 so it is not
    // repeated.
    EXPECT_EQ(reported_at, std::vector<int>{1500});
    EXPECT_EQ(a.reported, 30u);
}

TEST(CadenceChange, NeedsThreeSecondsOfWindow) {
    ActiveVideo a;
    a.cadence_start = at_ms(0);
    // A 2999 ms span is under the three-second window. At 3000 ms, 90 updates give the standard
    // rate 30.
    a.cadence_last = at_ms(2999);
    a.cadence_count = 90;
    EXPECT_FALSE(estimate_cadence(a));
    a.cadence_last = at_ms(3000);
    ASSERT_TRUE(estimate_cadence(a));
    EXPECT_EQ(estimate_cadence(a)->standard, 30u);
}

// The evaluation over a hand-made history: records at the given offsets
// (ms before now), each with a change box and optional moved box.
struct Record {
    int64_t ms_before;
    Rect change;
    Rect moved = {};
    uint32_t accumulated = 1;
};

Evaluation evaluate_history(const std::vector<Record>& records, int64_t since_first_ms = 10000) {
    const base::Instant now = at_ms(100000);
    DetectorState s{at_ms(0)};
    s.capture_size = kScreen;
    // first_capture sets how long the detector has been capturing; 999 ms of it gives the "under 1
    // s of captures" rejection.
    s.first_capture = now - std::chrono::milliseconds(since_first_ms);
    // Records are given newest first, so they are written in reverse: the oldest goes in first and
    // the newest lands just before history_next.
    for (auto it = records.rbegin(); it != records.rend(); ++it) {
        FrameRecord r;
        r.time = now - std::chrono::milliseconds(it->ms_before);
        r.change_box = it->change;
        r.moved_box = it->moved;
        r.accumulated_frames = it->accumulated;
        s.history[s.history_next] = r;
        s.history_next = (s.history_next + 1) % kHistoryLength;
    }
    return evaluate(s, now);
}

// `count` records evenly spread over the last second, newest first.
std::vector<Record> steady(Rect box, int count, int moving = 0) {
    std::vector<Record> records;
    for (int i = 0; i < count; ++i) {
        // Offsets are i * 1000 / count ms with integer division: for 30 records, 0, 33, 66, … up
        // to 966.
        Record r{i * 1000 / count, box};
        // The newest `moving` records get a moved box equal to their change box.
        if (i < moving) r.moved = box;
        records.push_back(r);
    }
    return records;
}

TEST(Evaluation, Rejections) {
    struct Case {
        const char* name;
        std::vector<Record> records;
        int64_t since_first_ms;
        std::optional<std::string_view> rejection;
    };
    std::vector<Record> paused = steady(kVideoBox, 30);
    // Removes indices 10 to 17 (333 to 566 ms), leaving a 300 ms gap between the records at 300
    // and 600 ms.
    paused.erase(paused.begin() + 10, paused.begin() + 18);  // a 300 ms hole
    std::vector<Record> gap_250;
    for (int i = 0; i < 15; ++i) gap_250.push_back({i * 20, kVideoBox});
    // The first run spans 0 to 280 ms and the second starts at 530 ms, a 250 ms gap that is
    // accepted while 300 ms is rejected.
    for (int i = 0; i < 15; ++i) gap_250.push_back({530 + i * 20, kVideoBox});  // exactly 250 ms apart
    std::vector<Record> unstable = steady(kVideoBox, 30);
    // Indices 0, 4, …, 24 change to another box: 23 of 30 (0.77) keep the video box, which is
    // rejected, while stable_08's 24 of 30 (0.8) pass.
    for (int i = 0; i < 7; ++i) unstable[i * 4].change = {0, 0, 400, 300};
    std::vector<Record> stable_08 = steady(kVideoBox, 30);
    for (int i = 0; i < 6; ++i) stable_08[i * 4 + 1].change = {0, 0, 400, 300};
    // 320x180 is 57,600 px, 2.8% of a 1920x1080 screen; 480x216 is 103,680 px, exactly 5%. With 1
    // ms of captures, the age rejection is reported rather than the size one.
    const Case cases[] = {
        {"video", steady(kVideoBox, 30), 10000, std::nullopt},
        {"young", steady(kVideoBox, 30), 999, "under 1 s of captures"},
        {"one second old", steady(kVideoBox, 30), 1000, std::nullopt},
        {"nothing changed", steady({}, 30), 10000, "no changes"},
        {"narrow", steady({0, 0, 319, 400}, 30), 10000, "box under 320x180"},
        {"low", steady({0, 0, 400, 179}, 30), 10000, "box under 320x180"},
        {"smallest box", steady({0, 0, 320, 180}, 30), 1, "under 1 s of captures"},
        {"320x180 passes the size check", steady({0, 0, 320, 180}, 30), 10000, "box under 5% of the screen"},
        {"5% of the screen", steady({0, 0, 480, 216}, 30), 10000, std::nullopt},
        {"20% moving", steady(kVideoBox, 100, 20), 10000, std::nullopt},
        {"21% moving", steady(kVideoBox, 100, 21), 10000, "moving content (scrolling)"},
        {"unstable", unstable, 10000, "box not stable"},
        {"stable ratio 0.8", stable_08, 10000, std::nullopt},
        {"paused 300 ms", paused, 10000, "box paused"},
        {"gap of 250 ms", gap_250, 10000, std::nullopt},
        {"five a second", steady(kVideoBox, 5), 10000, "too few updates"},
        {"ten a second", steady(kVideoBox, 10), 10000, std::nullopt},
    };
    for (const auto& c : cases) {
        const Evaluation e = evaluate_history(c.records, c.since_first_ms);
        EXPECT_EQ(e.rejection, c.rejection) << c.name;
    }
}

TEST(Evaluation, ChoosesTheBoxChangedMostOften) {
    std::vector<Record> records = steady(kVideoBox, 30);
    // Indices 0, 3, …, 27 switch to 640x480, so kVideoBox is still the box in 20 of 30 records.
    for (int i = 0; i < 10; ++i) records[i * 3].change = {0, 0, 640, 480};
    const Evaluation e = evaluate_history(records);
    EXPECT_EQ(e.box, kVideoBox);
}

TEST(Evaluation, RateFromAccumulatedUpdates) {
    // 15 captures in the last second, each folding 2 desktop updates.
    std::vector<Record> records;
    // 15 captures a second, each folding 2 updates, make 30 updates a second and a reliable 30
    // fps.
    for (int i = 0; i < 15; ++i) records.push_back({i * 1000 / 15, kVideoBox, {}, 2});
    const Evaluation e = evaluate_history(records);
    EXPECT_FALSE(e.rejection);
    EXPECT_TRUE(e.cadence.reliable);
    EXPECT_EQ(e.cadence.standard, 30u);
    EXPECT_NEAR(e.cadence.measured, 30.0, 0.05);
}

}  // namespace
}  // namespace capture
