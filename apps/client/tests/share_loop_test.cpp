// The share loop's steps against the synthetic source on a hand-driven
// clock, a recording encoder and a recording media link.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "share_loop_fixture.h"
#include "stats_line.h"

using namespace client;
using namespace client::share_loop_testing;
using namespace std::chrono_literals;

namespace {

// The first step at 0 ms makes the encoder at the source's 640x360, logging the new size to
// stderr, and encodes with encode_keyframe rather than a forced encode.
TEST_F(ShareLoopTest, FirstFrameMakesTheEncoderAndGoesOutAsKeyframe) {
    start(capture::Scenario::Static);
    ::testing::internal::CaptureStderr();
    step_at(0ms);
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("s] encode size now 640x360\n"), std::string::npos) << log;
    EXPECT_EQ(calls_, std::vector<std::string>{"keyframe"});
    ASSERT_EQ(port_.sent.size(), 1u);
    EXPECT_TRUE(port_.sent[0].keyframe);
    EXPECT_EQ(state_->keyframes, 1u);
    EXPECT_EQ(state_->encoder->settings().fps, 15u);
    EXPECT_EQ(state_->encoder->settings().bitrate_kbps, 3000u);
    EXPECT_EQ(state_->encoder->settings().screen_content, true);
}

// Nothing changes: no encode until the refresh is due, then the stored
// keyframe goes out again without an encode, counted as repeated.
TEST_F(ShareLoopTest, StaticScreenRepeatsTheStoredKeyframeWhenDue) {
    start(capture::Scenario::Static);
    // The Static source never changes, so of all the steps up to 6200 ms only the first encodes.
    run_frames(6200ms, state_->frame_interval);
    EXPECT_EQ(calls_, std::vector<std::string>{"keyframe"});
    ASSERT_EQ(port_.sent.size(), 3u);  // at 0 and about 3 and 6 s
    for (const Sent& s : port_.sent) EXPECT_TRUE(s.keyframe);
    // 900 bytes is the recording encoder's keyframe size, so the resent frame is the stored
    // keyframe; three keyframes counted, two of them repeats.
    EXPECT_EQ(port_.sent[1].bytes, 900u);
    EXPECT_EQ(state_->keyframes, 3u);
    EXPECT_EQ(state_->repeated_keyframes, 2u);
}

struct RequestCase {
    capture::Scenario scenario;
    std::vector<std::string> calls_after_request;
    bool repeated;
};

TEST_F(ShareLoopTest, KeyframeRequestRepeatsOnAStillScreenAndForcesOnAMovingOne) {
    // Each case reuses the fixture, so calls_ and sent are cleared and start builds fresh state
    // and channels.
    for (const RequestCase& c : {RequestCase{capture::Scenario::Static, {}, true},
                                 RequestCase{capture::Scenario::Scroll, {"forced"}, false}}) {
        SCOPED_TRACE(capture::display_name(c.scenario));
        calls_.clear();
        port_.sent.clear();
        start(c.scenario);
        step_at(0ms);
        step_at(200ms);
        // Cleared after the first two steps so that only calls caused by the request are compared.
        calls_.clear();
        const uint64_t repeated = state_->repeated_keyframes;
        // The request arrives in the turn's wait; no frame is due in this turn.
        port_.pending.push_back(transport::TransportEvent::keyframe_request(0));
        // With the next frame an hour off, loop_turn has no frame to step and returns the instant
        // to wait until instead of a result string.
        state_->next_frame = time_.now() + 1h;
        auto turn = loop_turn(*state_, time_.now(), port_, link_, commands_, callback_);
        ASSERT_TRUE(turn && std::holds_alternative<base::Instant>(*turn));
        // The test does the turn's wait itself: wait_events moves the queued request into
        // state_->events, and handle_transport_events turns it into a KeyframeRequest reason
        // without encoding.
        ASSERT_TRUE(port_.wait_events(std::get<base::Instant>(*turn), state_->events));
        handle_transport_events(*state_);
        EXPECT_TRUE(calls_.empty());
        EXPECT_TRUE(state_->encode_reasons.has(EncodeReason::KeyframeRequest));
        // On Static the next step calls no encoder and resends the stored keyframe, counted as
        // repeated; on Scroll the request forces a keyframe encode. Either way the reason is
        // consumed.
        step_at(400ms);
        EXPECT_EQ(calls_, c.calls_after_request);
        EXPECT_FALSE(state_->encode_reasons.has(EncodeReason::KeyframeRequest));
        EXPECT_TRUE(port_.sent.back().keyframe);
        EXPECT_EQ(state_->repeated_keyframes - repeated, c.repeated ? 1u : 0u);
    }
}

// Frames closer than 0.9 of an interval are not encoded; their change is
// carried over to the next step.
TEST_F(ShareLoopTest, SecondFrameWithinTheGapWaitsForTheNextStep) {
    start(capture::Scenario::Scroll);
    step_at(0ms);
    step_at(50ms);  // 0.9 x 66.7 ms = 60 ms
    EXPECT_EQ(port_.sent.size(), 1u);
    EXPECT_TRUE(state_->encode_reasons.has(EncodeReason::PictureChanged));
    // 61 ms is past the 60 ms gap, so the carried change is encoded as a delta.
    step_at(61ms);
    EXPECT_EQ(port_.sent.size(), 2u);
    EXPECT_FALSE(port_.sent[1].keyframe);
    EXPECT_EQ(calls_, (std::vector<std::string>{"keyframe", "delta"}));
}

TEST_F(ShareLoopTest, LateStepSchedulesTheNextOneIntervalFromNow) {
    start(capture::Scenario::Scroll);
    step_at(0ms);
    // Late by several intervals, the step schedules from its own time rather than catching up:
    // next_frame becomes 500 + 66.7 = 566.7 ms after the start.
    step_at(500ms);
    EXPECT_EQ(state_->next_frame, state_->start + 500ms + state_->frame_interval);
}

// On a still screen nothing changes after the first frame: only Resume
// itself makes the next frame go out.
TEST_F(ShareLoopTest, PauseStopsSendingAndResumeEncodesTheNextFrame) {
    start(capture::Scenario::Static);
    step_at(0ms);
    // Pause is sent twice, yet only one set_sending(false), one Paused state to the room and one
    // Paused event follow, so a repeat is ignored; Resume below behaves alike.
    for (int i = 0; i < 2; ++i) EXPECT_TRUE(command(SessionCommand::Pause{}));
    step_at(100ms);
    step_at(200ms);
    EXPECT_EQ(port_.sent.size(), 1u);
    EXPECT_EQ(port_.sending_calls, std::vector<bool>{false});
    for (int i = 0; i < 2; ++i) EXPECT_TRUE(command(SessionCommand::Resume{}));
    // Resume alone makes the 300 ms step encode and send a delta, although the still screen has
    // not changed.
    step_at(300ms);
    EXPECT_EQ(port_.sent.size(), 2u);
    EXPECT_EQ(calls_, (std::vector<std::string>{"keyframe", "delta"}));
    step_at(400ms);
    EXPECT_EQ(port_.sent.size(), 2u);  // still nothing new
    EXPECT_EQ(port_.sending_calls, (std::vector<bool>{false, true}));
    EXPECT_EQ(room_got(), (std::vector<ControlCommand>{ControlCommand::State{protocol::SharingState::Paused},
                                                       ControlCommand::State{protocol::SharingState::Sharing}}));
    EXPECT_EQ(events_, (std::vector<SessionEvent>{SessionEvent::Paused{}, SessionEvent::Sharing{}}));
}

TEST_F(ShareLoopTest, StopTellsTheRoomNotSharing) {
    start(capture::Scenario::Static);
    // Stop yields a result holding stopped, where sound commands hold none, and tells the room
    // NotSharing.
    auto result = command(SessionCommand::Stop{});
    ASSERT_TRUE(result && *result);
    EXPECT_EQ(**result, "stopped");
    EXPECT_EQ(room_got(), std::vector<ControlCommand>{ControlCommand::State{protocol::SharingState::NotSharing}});
}

struct SoundCase {
    const char* name;
    bool room_audio;
    std::optional<std::string> sound;   // before the command
    std::optional<std::string> choice;  // before the command
    SessionCommand command;
    std::vector<std::string> requests;
    std::vector<ControlCommand> room;
    std::vector<SessionEvent> events;
    std::optional<std::string> choice_after;
};

TEST_F(ShareLoopTest, SoundCommands) {
    // The expected Audio event for a room-audio flag and device text, with missing false; device
    // texts are the names RecordingPort returns, such as speakers usb for device usb.
    const auto audio = [](bool room, std::optional<std::string> device) {
        return SessionEvent{SessionEvent::Audio{audio_status(room, device, false)}};
    };
    // An empty sound means sound off. Setting the current state does nothing; a device change
    // while sound is on re-requests the sound but tells the room nothing; while sound is off or
    // the room has none only the choice is stored, and only the off case reports an event.
    const std::vector<SoundCase> cases = {
        {"on", true, {}, {}, SessionCommand::SetAudio{true}, {"default"}, {ControlCommand::Audio{true}},
         {audio(true, "speakers")}, {}},
        {"on with a chosen device", true, {}, "usb", SessionCommand::SetAudio{true}, {"usb"},
         {ControlCommand::Audio{true}}, {audio(true, "speakers usb")}, "usb"},
        {"already on", true, "speakers", {}, SessionCommand::SetAudio{true}, {}, {}, {}, {}},
        {"off", true, "speakers", {}, SessionCommand::SetAudio{false}, {"off"}, {ControlCommand::Audio{false}},
         {audio(true, {})}, {}},
        {"toggle from off", true, {}, {}, SessionCommand::ToggleAudio{}, {"default"}, {ControlCommand::Audio{true}},
         {audio(true, "speakers")}, {}},
        {"room without sound", false, {}, {}, SessionCommand::SetAudio{true}, {}, {}, {}, {}},
        {"device while off", true, {}, {}, SessionCommand::SetAudioDevice{"usb"}, {}, {}, {audio(true, {})}, "usb"},
        {"same device", true, "speakers usb", "usb", SessionCommand::SetAudioDevice{"usb"}, {}, {}, {}, "usb"},
        {"device while on", true, "speakers", {}, SessionCommand::SetAudioDevice{"usb"}, {"usb"}, {},
         {audio(true, "speakers usb")}, "usb"},
        {"default device while on", true, "speakers usb", "usb", SessionCommand::SetAudioDevice{std::nullopt},
         {"default"}, {}, {audio(true, "speakers")}, {}},
        {"device in a room without sound", false, {}, {}, SessionCommand::SetAudioDevice{"usb"}, {}, {}, {}, "usb"},
    };
    for (const SoundCase& c : cases) {
        SCOPED_TRACE(c.name);
        start(capture::Scenario::Static);
        // A fresh port per case empties audio_calls and drops any scripted failures before room
        // audio is set.
        port_ = RecordingPort{};
        port_.audio = c.room_audio;
        events_.clear();
        state_->sound = c.sound;
        state_->device_choice = c.choice;
        auto result = command(c.command);
        // Sound commands succeed with no reason to end, so the inner optional is empty.
        ASSERT_TRUE(result && !*result);
        EXPECT_EQ(port_.audio_calls, c.requests);
        EXPECT_EQ(room_got(), c.room);
        EXPECT_EQ(events_, c.events);
        EXPECT_EQ(state_->device_choice, c.choice_after);
    }
}

// Toggling switches the modes to optimize; the interval becomes 1/60 s and next_frame is now, so a
// step is due at once.
TEST_F(ShareLoopTest, OptimizeForVideoSwitchesSettingsAndRetimes) {
    start(capture::Scenario::Scroll);
    step_at(0ms);
    ASSERT_TRUE(command(SessionCommand::ToggleOptimizeVideo{}));
    EXPECT_TRUE(state_->modes.optimize());
    EXPECT_EQ(state_->frame_interval, std::chrono::nanoseconds(1'000'000'000 / 60));  // 30 fps at level 1, doubled
    EXPECT_EQ(state_->next_frame, time_.now());
    EXPECT_EQ(state_->encode_size, (media::Size{1280, 720}));
    step_at(1000ms);
    // The step at 1000 ms runs on the new settings: screen content off and 30 fps.
    EXPECT_EQ(state_->encoder->settings().screen_content, false);
    EXPECT_EQ(state_->encoder->settings().fps, 30u);
    ASSERT_TRUE(command(SessionCommand::SetOptimizeVideo{false}));
    EXPECT_EQ(state_->frame_interval, std::chrono::nanoseconds(1'000'000'000 / 15));
    // Switching back restores 1/15 s and leaves the ladder at level 1.
    EXPECT_EQ(state_->budget.level(), 1u);
    step_at(2000ms);
    // The encoder is back on screen-content settings by the step at 2000 ms.
    EXPECT_EQ(state_->encoder->settings().screen_content, true);
}

TEST_F(ShareLoopTest, TurnEndsOnTheDeadlineAndOnTheRoomsEnd) {
    start(capture::Scenario::Static);
    // A turn at exactly the deadline ends with time's up and sends the room no NotSharing state,
    // unlike Stop.
    state_->deadline = state_->start + 5s;
    auto up = loop_turn(*state_, state_->start + 5s, port_, link_, commands_, callback_);
    ASSERT_TRUE(up && std::holds_alternative<std::string>(*up));
    EXPECT_EQ(std::get<std::string>(*up), "time's up");
    EXPECT_TRUE(room_got().empty());  // no not_sharing

    state_->deadline.reset();
    // Both room events are queued before one turn, which applies the View, setting room_view and
    // encode_size to 1280x720, as well as ending on Ended.
    ASSERT_TRUE(room_events_.send(ControlEvent::View{1280, 720}));
    ASSERT_TRUE(room_events_.send(ControlEvent::Ended{RoomEnd{RoomEnd::Kind::RoomEnded}}));
    auto ended = loop_turn(*state_, state_->start + 6s, port_, link_, commands_, callback_);
    ASSERT_TRUE(ended && std::holds_alternative<std::string>(*ended));
    EXPECT_EQ(std::get<std::string>(*ended), "the room ended the session");
    EXPECT_EQ(state_->room_view, (media::Size{1280, 720}));
    EXPECT_EQ(state_->encode_size, (media::Size{1280, 720}));
}

// Before any frame the size shows as a dash and every figure is zero.
TEST_F(ShareLoopTest, StatisticsLine) {
    start(capture::Scenario::Static);
    MediaStats stats;
    EXPECT_EQ(stats_line(*state_, stats, 0.0),
              "stats: - fps=0.0 kbps=0 keyframes=0 (repeated 0) requests=0 (ignored 0) encode avg=0.0ms "
              "retransmits=0 dropped=0 cpu=0.0% of one core");
    step_at(0ms);
    // The expected figures fit a ten-second span: 151 frames give 15.1 fps, 1,875,000 bytes × 8 /
    // 10 s give 1500 kbps, 40,000 audio bytes give 32 kbps, and 302 ms / 151 frames give 2.0 ms
    // per encode; 12.34 prints as 12.3 %.
    state_->frames_sent = 151;
    state_->main_encode_time = 302ms;
    stats.video_bytes = 1'875'000;
    stats.keyframe_requests = 3;
    stats.ignored_requests = 2;
    stats.retransmits = 7;
    stats.dropped = 9;
    stats.audio_bytes = 40'000;
    // The audio status shows in brackets while no audio frame was captured; once frames were
    // captured it is left out.
    stats.audio = AudioStats{0, 0, 0, "stream stopped"};
    EXPECT_EQ(stats_line(*state_, stats, 12.34),
              "stats: 640x360 fps=15.1 kbps=1500 keyframes=1 (repeated 0) requests=3 (ignored 2) encode avg=2.0ms "
              "retransmits=7 dropped=9 cpu=12.3% of one core; audio 0 frames captured, 0 sent, 32 kbps "
              "[stream stopped]");
    stats.audio = AudioStats{500, 498, 40'000, "stream stopped"};
    EXPECT_NE(stats_line(*state_, stats, 0).find("; audio 500 frames captured, 498 sent, 32 kbps"), std::string::npos);
    EXPECT_EQ(stats_line(*state_, stats, 0).find('['), std::string::npos);
}

struct RectCase {
    media::Rect rect;
    media::Size from;
    media::Size to;
    media::Rect scaled;
};

// Scaling rounds outward: from 2880x1800 to 1728x1080 (a factor of 0.6), 1 becomes 0.6 and goes
// down to 0, 3 becomes 1.8 and goes up to 2. A source with a zero side leaves the rect as it was,
// and 4,000,000,000 × 2 needs more than 32 bits.
TEST(ShareLoopRects, ScaledOutwardsWithinSixtyFourBits) {
    const std::vector<RectCase> cases = {
        {{1, 1, 3, 3}, {2880, 1800}, {1728, 1080}, {0, 0, 2, 2}},
        {{0, 0, 2880, 1800}, {2880, 1800}, {1728, 1080}, {0, 0, 1728, 1080}},
        {{10, 10, 20, 20}, {640, 360}, {640, 360}, {10, 10, 20, 20}},
        {{10, 10, 20, 20}, {0, 360}, {640, 360}, {10, 10, 20, 20}},
        {{0, 0, 4'000'000'000u, 4'000'000'000u}, {4'000'000'000u, 4'000'000'000u}, {2, 2}, {0, 0, 2, 2}},
    };
    for (const RectCase& c : cases) {
        std::vector<media::Rect> out;
        const media::Rect in[] = {c.rect};
        scale_rects(out, in, c.from, c.to);
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0], c.scaled) << media::debug_string(c.rect);
    }
    std::vector<media::Rect> outside;
    const media::Rect rects[] = {{10, 10, 20, 20}, {5, 10, 20, 20}, {10, 10, 21, 20}};
    // The exact match of the given rect is dropped and the other two are kept; with none given,
    // all three are kept.
    rects_outside(outside, rects, media::Rect{10, 10, 20, 20});
    EXPECT_EQ(outside, (std::vector<media::Rect>{{5, 10, 20, 20}, {10, 10, 21, 20}}));
    outside.clear();
    rects_outside(outside, rects, std::nullopt);
    EXPECT_EQ(outside.size(), 3u);
}

TEST(ShareLoopRects, VideoRegionHasEvenEdgesInsideTheFrame) {
    // Edges go outward to even values, 101 and 51 down to 100 and 50, 301 and 151 up to 302 and
    // 152, yet stay inside the frame: a 1727-wide frame ends at 1726. A region this leaves empty,
    // or one empty from the start, gives nothing.
    EXPECT_EQ(video_region({101, 51, 301, 151}, {1000, 500}, {1000, 500}), (media::Rect{100, 50, 302, 152}));
    EXPECT_EQ(video_region({0, 0, 2880, 1800}, {2880, 1800}, {1727, 1080}), (media::Rect{0, 0, 1726, 1080}));
    EXPECT_EQ(video_region({1726, 0, 1727, 10}, {1727, 10}, {1727, 10}), std::nullopt);
    EXPECT_EQ(video_region({10, 10, 10, 20}, {100, 100}, {100, 100}), std::nullopt);
}

}  // namespace
