// The loop's work once a second (the sound device watch, the ladder's load
// figure) and the media link's failures, each of which ends the session with
// the link's own error.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "adapt/ladder.h"
#include "error_printers.h"
#include "log_messages.h"
#include "share_loop_fixture.h"
#include "share_run.h"

using namespace client;
using namespace client::share_loop_testing;
using namespace std::chrono_literals;

namespace {

// Builds on the share-loop fixture (`state_`, `port_`, `callback_` and the fake clock `time_` come
// from there) with two helpers: one that runs a single 1 s tick at a chosen time and returns only
// the log lines it wrote, and one that builds the audio event the device watch is expected to
// send.
class LoopTurnTest : public ShareLoopTest {
protected:
    // One 1 s tick at `at` after the start; the log lines it wrote.
    std::vector<std::string> tick_at(base::Duration at) {
        // The clock is moved first because the tick reads its time from `time_.now()`, so `at` is
        // the tick's time measured from the session's start.
        move_to(state_->start + at);
        ::testing::internal::CaptureStderr();
        // Stderr is captured around this call only, so the returned lines belong to this tick and
        // to no earlier one.
        auto ticked = one_second_tick(*state_, time_.now(), port_, callback_);
        std::string log = ::testing::internal::GetCapturedStderr();
        // A failed tick is flagged here but its log is still returned, so the caller's own checks
        // still run and show what was written.
        EXPECT_TRUE(ticked);
        return log.empty() ? std::vector<std::string>{} : log_messages(log);
    }
    // The device watch's event for `device`, with `missing` as the state it reports.
    SessionEvent audio(std::optional<std::string> device, bool missing) {
        return SessionEvent::Audio{audio_status(true, std::move(device), missing)};
    }
};

// The watch speaks only on a change: nothing at 1 s, the loss at 2 s, silence at 3 s while the
// device stays gone, the return at 4 s and silence again at 5 s. That gives exactly two events,
// one for each change.
TEST_F(LoopTurnTest, DeviceWatchReportsAMissingDeviceOnceAndItsReturnOnce) {
    start(capture::Scenario::Static);
    state_->sound = "speakers";

    EXPECT_TRUE(tick_at(1s).empty());
    port_.missing = true;
    EXPECT_EQ(tick_at(2s), std::vector<std::string>{"audio device not connected; waiting for it"});
    EXPECT_TRUE(tick_at(3s).empty());
    port_.missing = false;
    EXPECT_EQ(tick_at(4s), std::vector<std::string>{"audio device back"});
    EXPECT_TRUE(tick_at(5s).empty());
    EXPECT_EQ(events_, (std::vector<SessionEvent>{audio("speakers", true), audio("speakers", false)}));

    // With the sound off the flag is not looked at.
    state_->sound.reset();
    // The port reports the device missing again, but with no sound chosen the watch does not read
    // the flag. So there is no line and no third event, and `missing_reported`, cleared by the
    // return at 4 s, stays false.
    port_.missing = true;
    EXPECT_TRUE(tick_at(6s).empty());
    EXPECT_EQ(events_.size(), 2u);
    EXPECT_FALSE(state_->missing_reported);
}

// `next_frame` is set an hour out so that neither turn has a frame to capture. At 999 ms the turn
// is still before `next_1s` (start + 1 s) and does nothing. At 1 s it runs the tick, which reports
// the missing device and moves `next_1s` on by one second.
TEST_F(LoopTurnTest, TheTurnRunsTheTickWhenItIsDue) {
    start(capture::Scenario::Static);
    state_->sound = "speakers";
    state_->next_frame = state_->start + 1h;
    port_.missing = true;
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(loop_turn(*state_, state_->start + 999ms, port_, link_, commands_, callback_));
    EXPECT_TRUE(events_.empty());
    ASSERT_TRUE(loop_turn(*state_, state_->start + 1s, port_, link_, commands_, callback_));
    EXPECT_EQ(log_messages(::testing::internal::GetCapturedStderr()),
              std::vector<std::string>{"audio device not connected; waiting for it"});
    EXPECT_EQ(events_, std::vector<SessionEvent>{audio("speakers", true)});
    EXPECT_EQ(state_->next_1s, state_->start + 2s);
}

// A tick run late, at 1.5 s, sets the next one to start + 2 s rather than to 1.5 s + 1 s = 2.5 s,
// so the schedule does not drift by the tick's lateness.
TEST_F(LoopTurnTest, TheTickKeepsItsOwnCadence) {
    start(capture::Scenario::Static);
    ASSERT_EQ(state_->next_1s, state_->start + 1s);
    (void)tick_at(1500ms);
    EXPECT_EQ(state_->next_1s, state_->start + 2s);
}

// The figures the tick reads for one second, and whether the ladder is expected to step because of
// them.
struct LoadCase {
    const char* name;
    uint64_t frames;  // frames in video settings in the last second
    base::Duration longest;
    bool steps;
};

// At level 1 of optimize-for-video the step's rate is 30 fps (33.3 ms). The
// load is the longest encode over the larger of that and the interval seen;
// only a load above 1 held for 2 s steps down, and only that can here: the
// meters read nothing.
TEST_F(LoopTurnTest, LadderStepsDownOnTheLoadOfTheLongestEncode) {
    // Worked loads, with an interval of 1 s / frames and a floor of 33.3 ms (0 or 1 frame counts
    // as a whole second): 40/1000 = 0.04; 900/1000 = 0.9; 2 frames give 500 ms and 600/500 = 1.2;
    // 10 frames give 100 ms, so 50/100 = 0.5 and 150/100 = 1.5; 40/33.3 = 1.2; 60 frames give 16.7
    // ms, raised to 33.3, so 30/33.3 = 0.9.
    const std::vector<LoadCase> cases = {
        {"under 2 frames: over a whole second", 0, 40ms, false},
        {"one frame: over a whole second", 1, 900ms, false},
        {"2 frames: over half a second", 2, 600ms, true},
        {"10 frames: over 100 ms", 10, 50ms, false},
        {"10 frames, too slow for them", 10, 150ms, true},
        {"30 frames: over 33 ms", 30, 40ms, true},
        {"60 frames: still over the step's 33 ms", 60, 30ms, false},
    };
    // Each case starts a fresh session, so the ladder's level and its record of time held above
    // load begin anew.
    for (const LoadCase& c : cases) {
        SCOPED_TRACE(c.name);
        start(capture::Scenario::Static);
        // Optimize-for-video puts the ladder at level 1, the level the no-step cases check is
        // kept.
        ASSERT_TRUE(command(SessionCommand::SetOptimizeVideo{true}));
        const media::Size size_before = state_->encode_size;
        std::vector<std::string> log;
        for (base::Duration at : {1s, 2s, 3s}) {
            // The figures are set again before every tick because each tick consumes them and
            // resets them to zero, as the next two checks confirm. The three ticks at 1, 2 and 3 s
            // give the load its 2 s to hold.
            state_->video_settings_frames = c.frames;
            state_->longest_encode = c.longest;
            auto lines = tick_at(at);
            log.insert(log.end(), lines.begin(), lines.end());
            EXPECT_EQ(state_->video_settings_frames, 0u);
            EXPECT_EQ(state_->longest_encode, base::Duration::zero());
        }
        if (!c.steps) {
            // `log.front()` is streamed only when the check fails, which happens only when the log
            // has a line in it.
            EXPECT_TRUE(log.empty()) << log.front();
            EXPECT_EQ(state_->budget.level(), 1u);
            continue;
        }
        // The expected line is built from step 2 applied to the current modes, so the test follows
        // whatever sizes and rates the ladder defines. The 0% figures come from the meters reading
        // nothing.
        const adapt::VideoSettings next = adapt::apply_step(2, state_->modes.current());
        EXPECT_EQ(log, std::vector<std::string>{fmt::format(
                           "ladder step 2 (encoding can't keep up: 0% of one core, machine 0%): video now {}x{} at "
                           "most, {} fps",
                           next.max_width, next.max_height, next.fps)});
        EXPECT_EQ(state_->budget.level(), 2u);
        // Resized and re-timed to the new step.
        EXPECT_NE(state_->encode_size, size_before);
        // The interval is half the step's frame period. For example, 30 fps gives 1'000'000'000 /
        // 60 = 16'666'666 ns.
        EXPECT_EQ(state_->frame_interval, std::chrono::nanoseconds(1'000'000'000 / (2 * next.fps)));
    }
}

// Thirty frames with a 500 ms longest encode is a load of about 15, far above 1, yet over four
// ticks the level stays at 1 in both passes. The first pass never turns optimize-for-video on, and
// the second turns it on with `no_ladder` set.
TEST_F(LoopTurnTest, LadderStaysWithScreenSettingsAndWhenItIsOff) {
    for (bool optimize : {false, true}) {
        SCOPED_TRACE(optimize ? "ladder off" : "screen settings");
        start(capture::Scenario::Static);
        if (optimize) {
            ASSERT_TRUE(command(SessionCommand::SetOptimizeVideo{true}));
            state_->settings.no_ladder = true;
        }
        for (base::Duration at : {1s, 2s, 3s, 4s}) {
            state_->video_settings_frames = 30;
            state_->longest_encode = 500ms;
            EXPECT_TRUE(tick_at(at).empty());
        }
        EXPECT_EQ(state_->budget.level(), 1u);
    }
}

// `failing` is the one port call made to fail. `arrange` sets up the state, and sends window
// commands, so that this call is the one the turn reaches first.
struct FailureCase {
    const char* name;
    PortCall failing;
    std::function<void(ShareState&, base::Sender<SessionCommand>&)> arrange;
};

// Whatever the loop asks of a media thread that has failed, the turn's wait
// included, ends the session with the link's error, unchanged, and nothing of
// the failed step happens.
TEST_F(LoopTurnTest, AFailedMediaLinkEndsTheTurnWithItsError) {
    // Pushes the next frame an hour out so no frame is due, then queues the command. The turn's
    // first media call is then the one that command makes.
    const auto command_sent = [](SessionCommand c) {
        return [c](ShareState& s, base::Sender<SessionCommand>& window) {
            s.next_frame = s.start + 1h;
            ASSERT_TRUE(window.send(c));
        };
    };
    const std::vector<FailureCase> cases = {
        {"a frame", PortCall::SendVideo, [](ShareState&, base::Sender<SessionCommand>&) {}},
        {"pause", PortCall::SetSending, command_sent(SessionCommand::Pause{})},
        {"resume", PortCall::SetSending,
         [&](ShareState& s, base::Sender<SessionCommand>& window) {
             // Sending is switched off first so that Resume has something to change and reaches
             // `SetSending`.
             s.sending = false;
             command_sent(SessionCommand::Resume{})(s, window);
         }},
        {"sound on", PortCall::SetAudio, command_sent(SessionCommand::SetAudio{true})},
        {"sound off", PortCall::SetAudio,
         [&](ShareState& s, base::Sender<SessionCommand>& window) {
             // Sound is turned on first so that the toggle switches it off; the device change
             // below needs sound on for the same reason.
             s.sound = "speakers";
             command_sent(SessionCommand::ToggleAudio{})(s, window);
         }},
        {"another device", PortCall::SetAudio,
         [&](ShareState& s, base::Sender<SessionCommand>& window) {
             s.sound = "speakers";
             command_sent(SessionCommand::SetAudioDevice{"usb"})(s, window);
         }},
        {"statistics", PortCall::Stats,
         [](ShareState& s, base::Sender<SessionCommand>&) {
             // No frame is due, but the 10 s statistics are due at once, so `Stats` is the first
             // port call.
             s.next_frame = s.start + 1h;
             s.next_10s = s.start;
         }},
        {"the wait", PortCall::WaitEvents,
         [](ShareState& s, base::Sender<SessionCommand>&) { s.next_frame = s.start + 1h; }},
    };
    // One failure that carries a text and one bare `Ended`. Each must come back with the same kind
    // and contents.
    const MediaError failures[] = {transport::TransportError::rtc("the socket went away"), MediaError::Ended{}};
    for (const MediaError& failure : failures) {
        for (const FailureCase& c : cases) {
            SCOPED_TRACE(std::string(c.name) + ": " + debug_string(failure));
            start(capture::Scenario::Static);
            // A fresh port drops any failures and hooks left by the previous case, so only
            // `c.failing` fails.
            port_ = RecordingPort{};
            port_.failures.insert_or_assign(c.failing, failure);
            // A loop that got past the failure would turn for ever on a clock
            // that stands still: the window stops it.
            port_.on_wait = [this](base::Instant) { (void)window_.send(SessionCommand::Stop{}); };
            // Events from starting the session are cleared, so the check below sees only what the
            // failed run sent.
            events_.clear();
            c.arrange(*state_, window_);
            // Taken after `arrange`, so the checks below show that the failed step itself changed
            // neither value.
            const bool sending = state_->sending;
            const auto sound = state_->sound;

            // Runs turns until the session ends; it must end on this first failure.
            auto turn = run_share(*state_, port_, link_, commands_, callback_);
            ASSERT_FALSE(turn);
            // The error must be the `MediaError` alternative itself. It is compared by its debug
            // rendering, which holds both the kind and the text.
            const auto* passed = turn.error().get_if<MediaError>();
            ASSERT_TRUE(passed) << debug_string(turn.error());
            EXPECT_EQ(debug_string(*passed), debug_string(failure));
            EXPECT_EQ(state_->sending, sending);
            EXPECT_EQ(state_->sound, sound);
            EXPECT_EQ(state_->frames_sent, 0u);
            EXPECT_TRUE(events_.empty());
            EXPECT_TRUE(room_got().empty());
        }
    }
}

}  // namespace
