// A whole share on simulated time, through the set-up and the loop the
// "share" thread runs once media is connected: the sound's start and the
// loop's state, then sharing through a CPU overload that steps the ladder
// down and back up, a sound device that goes away and comes back, Pause and
// Resume, and Stop. The media port's wait moves the clock to the wait's end,
// so nothing sleeps.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <platform/sysinfo/fake.h>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "session-support/priority.h"
#include "share_loop_fixture.h"
#include "share_run.h"

using namespace client;
using namespace client::share_loop_testing;
using namespace std::chrono_literals;

namespace {

// Something the test does once the share has run this long.
struct Cue {
    base::Duration at;
    std::function<void()> act;
};

// A level of the ladder and when the loop first ran with it.
struct Level {
    uint64_t level;
    base::Duration since;
    friend bool operator==(const Level&, const Level&) = default;
};

// The process's CPU time after this much of the share, in milliseconds: 60 %
// of one core for the first 3.5 s, over the 40 % budget of one core with
// optimize-for-video, then 5 %.
uint64_t cpu_ms_after(base::Duration t) {
    const uint64_t ms = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(t).count());
    constexpr uint64_t kBusyUntil = 3500;
    return ms <= kBusyUntil ? ms * 60 / 100 : kBusyUntil * 60 / 100 + (ms - kBusyUntil) * 5 / 100;
}

std::string size_of(const encode::EncoderSettings& settings) {
    return fmt::format("{}x{}", settings.width, settings.height);
}

using WholeShareTest = ShareLoopTest;

TEST_F(WholeShareTest, OverloadDeviceWatchPauseAndStopOnSimulatedTime) {
    Options options;
    options.source = Source::Synthetic;
    options.scenario = capture::Scenario::Static;
    options.fps = 15;
    options.bitrate_kbps = 3000;
    options.cpu_used = 8;
    options.video_mode = adapt::VideoMode::A;
    options.optimize_video = true;
    options.audio = OnOff::On;

    // The set-up, as the share loop does it once media is connected.
    open_links();
    auto source = capture::SyntheticSource::create(options.scenario, 1280, 720, time_);
    ASSERT_TRUE(source);
    auto sound = start_sound(options, true, std::nullopt, port_, link_, callback_);
    ASSERT_TRUE(sound);
    const base::Instant start = time_.now();
    state_.emplace(share_settings(options, options.video_mode, base::VideoCodec::Vp8, 1),
                   convert::VideoSource::cpu(std::make_unique<capture::SyntheticSource>(std::move(*source))),
                   start_modes(options, options.video_mode), time_, start, encoder_maker());
    ShareState& s = *state_;
    s.sound = *sound;
    auto readings = std::make_shared<platform::sysinfo::fake::Readings>();
    prepare_share(s, options, [readings] { return platform::sysinfo::fake::make_system_info(readings); });

    size_t sent_when_paused = 0;
    size_t sent_at_request = 0;
    std::deque<Cue> cues = {
        {5500ms, [&] { port_.missing = true; }},
        {7500ms, [&] { port_.missing = false; }},
        {8500ms,
         [&] {
             ASSERT_TRUE(window_.send(SessionCommand::Pause{}));
             sent_when_paused = port_.sent.size();
         }},
        {9500ms,
         [&] {
             EXPECT_EQ(port_.sent.size(), sent_when_paused) << "a frame went out while paused";
             ASSERT_TRUE(window_.send(SessionCommand::Resume{}));
         }},
        {11000ms,
         [&] {
             port_.pending.push_back(transport::TransportEvent::keyframe_request(0));
             sent_at_request = port_.sent.size();
         }},
        {12500ms, [&] { ASSERT_TRUE(window_.send(SessionCommand::Stop{})); }},
    };
    std::vector<Level> levels;
    size_t waits = 0;
    port_.on_wait = [&](base::Instant until) {
        ++waits;
        const base::Duration now = time_.now() - start;
        if (levels.empty() || levels.back().level != s.budget.level()) levels.push_back({s.budget.level(), now});
        if (until <= time_.now()) {
            // Time would stand still and the loop turn for ever.
            ADD_FAILURE() << "a turn that wants no time to pass";
            (void)window_.send(SessionCommand::Stop{});
        }
        time_.sleep_until(until);  // nothing comes from the media thread meanwhile
        const base::Duration at = time_.now() - start;
        readings->cpu_ms = cpu_ms_after(at);
        while (!cues.empty() && cues.front().at <= at) {
            cues.front().act();
            cues.pop_front();
        }
    };

    auto result = run_share(s, port_, link_, commands_, callback_);
    session_support::set_low_priority(false);

    ASSERT_TRUE(result) << to_string(result.error());
    EXPECT_EQ(*result, "stopped");
    EXPECT_TRUE(cues.empty());
    // Stopped within a frame of the command (60 captures a second at level 1).
    EXPECT_GE(time_.now() - start, 12500ms);
    EXPECT_LE(time_.now() - start, 12500ms + s.frame_interval);
    EXPECT_GT(waits, 12u * 60u);

    // Two seconds over the budget step the ladder down; five seconds of relief
    // (and five since the last change) step it back up.
    EXPECT_EQ(levels, (std::vector<Level>{{1, 0s}, {2, 3s}, {1, 10s}}));
    std::vector<std::string> sizes;
    for (const encode::EncoderSettings& settings : configured_) {
        sizes.push_back(size_of(settings));
        EXPECT_EQ(settings.screen_content, false);
        EXPECT_EQ(settings.fps, 30u);
    }
    EXPECT_EQ(sizes, (std::vector<std::string>{"1280x720", "960x540", "1280x720"}));

    // The sound started with the share; its device went and came back on the
    // 1 s tick; Pause and Resume went to the room and the window.
    const auto audio = [](bool missing) {
        return SessionEvent{SessionEvent::Audio{audio_status(true, "test tone", missing)}};
    };
    EXPECT_EQ(port_.audio_calls, std::vector<std::string>{"default"});
    EXPECT_EQ(events_, (std::vector<SessionEvent>{audio(false), audio(true), audio(false), SessionEvent::Paused{},
                                                  SessionEvent::Sharing{}}));
    EXPECT_EQ(port_.sending_calls, (std::vector<bool>{false, true}));
    EXPECT_EQ(room_got(), (std::vector<ControlCommand>{ControlCommand::State{protocol::SharingState::Paused},
                                                       ControlCommand::State{protocol::SharingState::Sharing},
                                                       ControlCommand::State{protocol::SharingState::NotSharing}}));

    // Frames went out all along, the first a keyframe, and one right after Resume.
    ASSERT_GT(port_.sent.size(), sent_when_paused);
    EXPECT_TRUE(port_.sent.front().keyframe);
    for (const Sent& sent : port_.sent) EXPECT_EQ(sent.track, 0u);
    // The room's keyframe request came in a wait: the stored keyframe went out
    // again, and nothing else on the still screen before the end.
    ASSERT_EQ(port_.sent.size(), sent_at_request + 1);
    EXPECT_TRUE(port_.sent.back().keyframe);
    EXPECT_EQ(s.repeated_keyframes, 1u);
}

// The window hears "Sharing", the sound's status after it and what the first
// turn reports only once the loop's first turn is over, in order, however
// that turn ended: the first turn grabs the first picture and makes the
// encoder, which here takes seconds, as on a busy machine, and no command is
// read meanwhile.
TEST_F(WholeShareTest, TheWindowHearsSharingOnceTheFirstTurnIsOver) {
    struct Case {
        const char* name;
        bool sound_off_first;  // a command the first turn reads and reports
        bool first_send_fails;
    };
    const Case cases[] = {
        {"the share goes on", false, false},
        {"the first turn reports a change", true, false},
        {"the first turn fails", false, true},
    };
    const MediaError send_failed = transport::TransportError::rtc("the socket went away");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Options options;
        options.source = Source::Synthetic;
        options.scenario = capture::Scenario::Static;
        options.audio = OnOff::On;
        open_links();
        port_ = RecordingPort{};
        if (c.first_send_fails) port_.failures.insert_or_assign(PortCall::SendVideo, send_failed);
        if (c.sound_off_first) {
            ASSERT_TRUE(window_.send(SessionCommand::SetAudio{false}));
        }

        const base::Instant start = time_.now();
        const auto ms = [&] {
            return std::chrono::duration_cast<std::chrono::milliseconds>(time_.now() - start).count();
        };
        // What happened, in the order it happened.
        std::vector<std::string> seen;
        const SessionCallback window = [&](SessionEvent event) {
            seen.push_back(fmt::format("window at {} ms: {}", ms(), ::testing::PrintToString(event)));
        };
        adapt::VideoTrack::EncoderMaker recording = encoder_maker();
        ConnectedShare connected{
            share_settings(options, adapt::VideoMode::Off, base::VideoCodec::Vp8, 1),
            start_modes(options, adapt::VideoMode::Off),
            std::nullopt,
            std::nullopt,
            [&](bool h264, const encode::EncoderSettings& settings) {
                time_.advance(3s);  // a busy machine
                seen.push_back(fmt::format("encoder made at {} ms", ms()));
                return recording(h264, settings);
            },
            [] {
                return platform::sysinfo::fake::make_system_info(
                    std::make_shared<platform::sysinfo::fake::Readings>());
            },
        };
        bool waited = false;
        port_.on_wait = [&](base::Instant until) {
            if (!waited) seen.push_back(fmt::format("first wait at {} ms", ms()));
            waited = true;
            time_.sleep_until(until);
            (void)window_.send(SessionCommand::Stop{});
        };
        auto made = capture::SyntheticSource::create(options.scenario, 640, 360, time_);
        ASSERT_TRUE(made);
        std::optional<convert::VideoSource> source = convert::VideoSource::cpu(
            std::make_unique<capture::SyntheticSource>(std::move(*made)), convert::Converter(), time_);

        auto result = share_connected(options, std::move(connected), source, time_, port_, link_, commands_, window);

        const auto event = [](SessionEvent e) { return "window at 3000 ms: " + ::testing::PrintToString(e); };
        std::vector<std::string> expected{
            "encoder made at 3000 ms",
            event(SessionEvent::Sharing{}),
            event(SessionEvent::Audio{audio_status(true, "test tone", false)}),
        };
        if (c.sound_off_first) expected.push_back(event(SessionEvent::Audio{audio_status(true, std::nullopt, false)}));
        if (c.first_send_fails) {
            ASSERT_FALSE(result);
            const auto* passed = result.error().get_if<MediaError>();
            ASSERT_TRUE(passed) << debug_string(result.error());
            EXPECT_EQ(debug_string(*passed), debug_string(send_failed));
        } else {
            ASSERT_TRUE(result) << to_string(result.error());
            EXPECT_EQ(*result, "stopped");
            expected.push_back("first wait at 3000 ms");
        }
        EXPECT_EQ(seen, expected);
        EXPECT_TRUE(source) << "the capture source is handed back";
    }
}

}  // namespace
