// The media link and thread without a peer: the waits on the event channel
// under a fake clock, the failure search, and the thread's answers to
// statistics and sound requests (the tone, devices of a private PulseAudio
// server) over a media session that has no answer yet.
#include <gtest/gtest.h>
#include <platform/audio/testing/pulse_daemon.h>
#include <platform/mmcss/fake.h>
#include <transport/media_session.h>

#include <cstdlib>
#include <functional>
#include <optional>
#include <thread>

#include "client/media_link.h"
#include "error_printers.h"
#include "log_messages.h"

namespace client {
namespace {

using namespace std::chrono_literals;
using transport::TransportEvent;

// `now()` returns `time`, which moves only when `sleep_until` sets it. Each sleep records its
// deadline and then runs `during_sleep`, so a test can put events in the channel "while" the
// caller sleeps and see what it picks up afterwards.
class FakeClock final : public base::Clock {
public:
    base::Instant time = base::now();
    std::vector<base::Instant> sleeps;
    std::function<void()> during_sleep;

    base::Instant now() const override { return time; }
    base::FileTime file_time() const override { return base::FileTime{}; }
    void sleep_until(base::Instant deadline) override {
        sleeps.push_back(deadline);
        // A deadline already past leaves the time where it is and never moves it back.
        time = std::max(time, deadline);
        if (during_sleep) during_sleep();
    }
};

// An ordinary event from the thread, with nothing wrong: a keyframe request for `track`.
MediaEvent transport_event(size_t track) { return MediaEvent::Transport{TransportEvent::keyframe_request(track)}; }
// The thread's report of a failure, as it travels on the event channel.
MediaEvent failure(std::string text) { return MediaEvent::Failure{transport::TransportError::rtc(std::move(text))}; }
// The media thread's failure as the link hands it on.
MediaError failed(std::string text) { return transport::TransportError::rtc(std::move(text)); }
// The error a call gives once the thread can no longer be reached.
const MediaError kEnded = MediaError::Ended{};

// The same kind with the same contents.
bool same(const MediaError& a, const MediaError& b) { return debug_string(a) == debug_string(b); }

TEST(MediaError, TheTextsTheShareEndsWith) {
    EXPECT_EQ(to_string(kEnded), "the media thread ended");
    EXPECT_EQ(fmt::format("{}", failed("socket gone")), "WebRTC: socket gone");
    EXPECT_EQ(debug_string(failed("socket gone")), R"(Transport(Rtc("socket gone")))");
    EXPECT_EQ(debug_string(kEnded), "Ended");
}

// The wait is the time left minus a 16 ms margin, never below zero: 40 ms gives 24 ms and 1 s
// gives 984 ms, while 16 ms, 10 ms and a deadline 5 ms past all give 0.
TEST(MediaLink, ChannelWaitStopsTheMarginBeforeTheDeadline) {
    const base::Instant now = base::now();
    const std::vector<std::pair<base::Duration, base::Duration>> cases = {
        {10ms, 0ms}, {16ms, 0ms}, {40ms, 24ms}, {1s, 984ms}, {-5ms, 0ms},
    };
    for (auto [until_deadline, wait] : cases)
        EXPECT_EQ(media_channel_wait(now, now + until_deadline), wait) << base::seconds(until_deadline);
}

// `error` is the expected result, with none meaning success. `events` is how many events the call
// appends.
struct WaitCase {
    const char* name;
    base::Duration until_deadline;
    std::vector<MediaEvent> ready;         // in the channel before the call
    bool closed_before = false;            // the thread's end gone before the call
    std::vector<MediaEvent> during_sleep;  // sent while the caller sleeps
    bool closed_during_sleep = false;
    std::optional<MediaError> error;
    size_t events = 0;
    bool sleeps = false;  // slept out the rest, until the deadline
};

// The cases show that events ahead of a failure or a close are still appended, while events behind
// a failure are not. They also show that with only 10 ms left there is no channel wait, just one
// sleep to the deadline, and that a close during that sleep is not an error on this call.
TEST(MediaLink, WaitForEventsReturnsOnTheFirstOrSleepsOutTheRest) {
    const MediaError ended = kEnded;
    const std::vector<WaitCase> cases = {
        {"nothing, 10 ms: no channel wait, then a sleep", 10ms, {}, false, {}, false, {}, 0, true},
        {"deadline passed: neither", -5ms, {}, false, {}, false, {}, 0, false},
        {"an event: back at once", 40ms, {transport_event(0)}, false, {}, false, {}, 1, false},
        {"every ready event", 40ms, {transport_event(0), transport_event(1)}, false, {}, false, {}, 2, false},
        {"events then a failure", 10ms, {transport_event(0), failure("x")}, false, {}, false,
         failed("x"), 1, false},
        {"a failure first", 10ms, {failure("y"), transport_event(0)}, false, {}, false, failed("y"), 0,
         false},
        {"closed", 10ms, {}, true, {}, false, ended, 0, false},
        {"an event, then closed", 10ms, {transport_event(1)}, true, {}, false, ended, 1, false},
        {"events during the sleep are taken", 10ms, {}, false, {transport_event(0), transport_event(0)}, false,
         {}, 2, true},
        {"a failure during the sleep", 10ms, {}, false, {transport_event(0), failure("z")}, false,
         failed("z"), 1, true},
        {"closed during the sleep: fine this time", 10ms, {}, false, {}, true, {}, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto [sender, receiver] = base::Channel<MediaEvent>::unbounded();
        // Held in an optional so that resetting it drops the thread's end and closes the channel,
        // either before the call or from inside the sleep.
        std::optional<base::Sender<MediaEvent>> thread_end(std::move(sender));
        MediaLink link;
        link.events = std::move(receiver);
        for (const auto& e : c.ready) ASSERT_TRUE(thread_end->send(e));
        if (c.closed_before) thread_end.reset();
        FakeClock clock;
        clock.during_sleep = [&] {
            for (const auto& e : c.during_sleep) ASSERT_TRUE(thread_end->send(e));
            if (c.closed_during_sleep) thread_end.reset();
        };
        const base::Instant deadline = clock.time + c.until_deadline;

        // Starts with one event so the size check shows that the call appends rather than
        // replaces.
        std::vector<TransportEvent> events{TransportEvent::connected()};  // appended to, never cleared
        auto waited = wait_media_events(link, deadline, events, clock);
        if (c.error) {
            ASSERT_FALSE(waited);
            EXPECT_PRED2(same, waited.error(), *c.error);
        } else {
            EXPECT_TRUE(waited) << debug_string(waited.error());
        }
        EXPECT_EQ(events.size(), 1 + c.events);
        // Either exactly one sleep, to the deadline itself, or none at all.
        EXPECT_EQ(clock.sleeps, c.sleeps ? std::vector<base::Instant>{deadline} : std::vector<base::Instant>{});
    }
}

// A link whose "thread" is the test: it holds the request end and answers
// (or not) by hand.
struct HandLink {
    // The link's event receiver and request sender are wired to channels whose other ends are
    // `events` and `requests`, so the test plays the thread.
    MediaLink link;
    base::Sender<MediaEvent> events;
    base::Receiver<MediaRequest> requests;

    HandLink() {
        auto [event_tx, event_rx] = base::Channel<MediaEvent>::unbounded();
        auto [request_tx, request_rx] = base::Channel<MediaRequest>::unbounded();
        link.events = std::move(event_rx);
        link.requests = std::move(request_tx);
        events = std::move(event_tx);
        requests = std::move(request_rx);
    }
};

// The frame goes over whole, as one record that now owns a copy of its bytes.
TEST(MediaLink, AVideoRequestCarriesTheWholeFrame) {
    HandLink hand;
    const std::vector<uint8_t> bytes{1, 2, 3, 4, 5};
    // Any capture time will do; it only has to come back unchanged.
    const base::FileTime captured{0x01DB'4E2A'1234'5678};
    ASSERT_TRUE(send_video(hand.link, {1, true, captured, bytes}));
    auto request = hand.requests.try_recv();
    ASSERT_TRUE(request);
    const auto* video = request->get_if<MediaRequest::Video>();
    ASSERT_TRUE(video);
    EXPECT_EQ(video->frame.track, 1u);
    EXPECT_TRUE(video->frame.keyframe);
    EXPECT_EQ(video->frame.capture_time, captured);
    EXPECT_EQ(video->frame.bytes, bytes);
    // A different address shows the record holds its own copy. The view below points into that
    // copy, not into `bytes`.
    EXPECT_NE(video->frame.bytes.data(), bytes.data());
    const transport::VideoFrame view = video->frame.view();
    EXPECT_EQ(view.bytes.data(), video->frame.bytes.data());
    EXPECT_EQ(view.capture_time, captured);
}

// When a request cannot be sent, the link returns the next failure waiting on the event channel
// and passes over plain events: here "socket gone", then "later", then `Ended` once no failure is
// left. The same holds for every kind of call.
TEST(MediaLink, AnUnreachableThreadGivesItsFailureOnceThenThatItEnded) {
    using Call = std::function<std::expected<void, MediaError>(MediaLink&)>;
    const std::vector<uint8_t> bytes(10, 7);
    const std::vector<std::pair<const char*, Call>> calls = {
        {"send_video", [&](MediaLink& l) { return send_video(l, {0, true, base::FileTime{(2ull << 32) | 1}, bytes}); }},
        {"media_request", [](MediaLink& l) { return media_request(l, MediaRequest::Sending{false}); }},
        {"set_media_audio",
         [](MediaLink& l) {
             // The sound and statistics calls return values. These two wrappers turn them into the
             // plain success or error that all four calls share.
             auto r = set_media_audio(l, false, AudioChoice::SystemDefault{});
             return r ? std::expected<void, MediaError>{} : std::unexpected(r.error());
         }},
        {"media_stats",
         [](MediaLink& l) {
             auto r = media_stats(l);
             return r ? std::expected<void, MediaError>{} : std::unexpected(r.error());
         }},
    };
    for (const auto& [name, call] : calls) {
        SCOPED_TRACE(name);
        // The thread's request end is gone: the send fails.
        HandLink gone;
        ASSERT_TRUE(gone.events.send(transport_event(0)));
        ASSERT_TRUE(gone.events.send(failure("socket gone")));
        ASSERT_TRUE(gone.events.send(failure("later")));
        // Closing the receiving end makes every send from the link fail.
        gone.requests.close();
        for (const MediaError& expected : {failed("socket gone"), failed("later"), kEnded}) {
            auto result = call(gone.link);
            ASSERT_FALSE(result);
            EXPECT_PRED2(same, result.error(), expected);
        }

        // The link's own request end already closed.
        HandLink closed;
        // With the link's own sender gone, the call gives `Ended` even though the event channel is
        // open and has nothing in it.
        closed.link.requests.reset();
        auto result = call(closed.link);
        ASSERT_FALSE(result);
        EXPECT_TRUE(result.error().is<MediaError::Ended>()) << debug_string(result.error());
    }

    // A request taken but dropped without a reply: the reply channel closes.
    HandLink dropped;
    // The request is destroyed when this lambda returns, after the failure has been queued. So
    // when the reply channel closes, the stats call finds that failure rather than `Ended`.
    std::thread thread([&] {
        auto request = dropped.requests.recv();
        ASSERT_TRUE(request);
        ASSERT_TRUE(dropped.events.send(failure("mid-request")));
    });
    auto stats = media_stats(dropped.link);
    thread.join();
    ASSERT_FALSE(stats);
    EXPECT_PRED2(same, stats.error(), failed("mid-request"));
}

// A session toward a room that never answers: nothing connects, so video
// writes count nothing, but every request is handled.
transport::MediaSession quiet_session() {
    // Creation failing throws, because the helper returns a plain session for the tests to hand to
    // the thread.
    auto created = transport::MediaSession::create(base::SocketAddress::v4(127, 0, 0, 1, 47802),
                                                   {base::VideoCodec::Vp8}, 1, true);
    if (!created) throw std::runtime_error(to_string(created.error()));
    // Only the session is kept; the offer that goes with it is never answered.
    return std::move(created->first);
}

// Two stats requests both come back empty, since nothing is sent and each reply starts from zero.
// The fake scheduler records one registration, task "Audio" at index 0, for the two requests.
TEST(MediaThread, AnswersStatsAndRegistersAsAudio) {
    auto script = std::make_shared<platform::mmcss::fake::Script>();
    MediaLink link = spawn_media_thread(quiet_session(), platform::mmcss::fake::make_scheduler(script));
    EXPECT_FALSE(link.room_audio);  // no answer accepted the audio section

    // No sound: no audio part; a second request counts from the first.
    for (int i = 0; i < 2; ++i) {
        auto stats = media_stats(link);
        ASSERT_TRUE(stats) << debug_string(stats.error());
        EXPECT_EQ(*stats, MediaStats{});
    }
    ASSERT_EQ(script->requests.size(), 1u);
    EXPECT_EQ(script->requests[0].task_name, u"Audio");
    EXPECT_EQ(script->requests[0].task_index, 0u);
}

// Statistics until one shows captured sound (the tone makes a chunk every
// 20 ms), at most 5 s.
std::optional<MediaStats> stats_with_sound(MediaLink& link) {
    // Polls every 20 ms. A failing stats call stops the search at once with no result.
    for (auto end = base::now() + 5s; base::now() < end; std::this_thread::sleep_for(20ms)) {
        auto stats = media_stats(link);
        if (!stats) return std::nullopt;
        if (stats->audio && stats->audio->chunks_captured > 0) return *stats;
    }
    return std::nullopt;
}

TEST(MediaThread, SoundRequestsSwitchThePipelineAndAnswerItsDescription) {
    // No sound server here: no capture opens; the tone needs none.
    setenv("PULSE_SERVER", "unix:/nonexistent/lumaspire/native", 1);
    MediaLink link = spawn_media_thread(quiet_session());
    ::testing::internal::CaptureStderr();
    auto system_default = set_media_audio(link, false, AudioChoice::SystemDefault{});
    auto device = set_media_audio(link, false, AudioChoice::Device{"PulseAudio:sink:gone"});
    auto after_failures = media_stats(link);
    auto tone = set_media_audio(link, true, AudioChoice::SystemDefault{});
    auto with_tone = stats_with_sound(link);
    auto off = set_media_audio(link, true, AudioChoice::Off{});
    auto after_off = media_stats(link);
    std::string log = ::testing::internal::GetCapturedStderr();
    // Cleared again so that later tests in the same process do not inherit the setting.
    unsetenv("PULSE_SERVER");

    // Asking for the system default or a missing device with no capture available, and switching
    // off, all succeed with no description.
    for (const auto* none : {&system_default, &device, &off}) {
        ASSERT_TRUE(*none) << debug_string(none->error());
        EXPECT_EQ(**none, std::nullopt);
    }
    ASSERT_TRUE(after_failures);
    EXPECT_FALSE(after_failures->audio);  // no pipeline, no step
    ASSERT_TRUE(tone) << debug_string(tone.error());
    EXPECT_EQ(*tone, "test tone");
    ASSERT_TRUE(with_tone) << "the tone made no chunk";
    // The tone's part has no status line, while a real capture has one (see the next test).
    EXPECT_EQ(with_tone->audio->status, std::nullopt);
    ASSERT_TRUE(after_off);
    EXPECT_FALSE(after_off->audio);
    EXPECT_FALSE(link.device_missing->load());
    // Switching off logs nothing.
    EXPECT_EQ(log_messages(log), (std::vector<std::string>{"no audio: no playback device to capture",
                                                           "no audio: the chosen playback device isn't connected",
                                                           "audio on: test tone"}))
        << log;
}

TEST(MediaThread, ACapturedDeviceThatGoesAwayRaisesTheMissingFlag) {
    auto started = platform::audio::testing::PulseDaemon::start();
    ASSERT_TRUE(started) << started.error();
    auto& daemon = **started;
    auto sink = daemon.load_null_sink("lm_media", "Media");
    ASSERT_TRUE(sink) << daemon.log();
    platform::audio::testing::ServerForThisProcess found(daemon);
    MediaLink link = spawn_media_thread(quiet_session());
    auto description = set_media_audio(link, false, AudioChoice::Device{"PulseAudio:sink:lm_media"});
    ASSERT_TRUE(description) << debug_string(description.error());
    // The description gives the sink's name, channel count, rate and sample format.
    EXPECT_EQ(*description, "Media (2 ch, 48000 Hz, F32)");
    auto stats = media_stats(link);
    ASSERT_TRUE(stats && stats->audio);
    EXPECT_TRUE(stats->audio->status);  // a capture has a status line

    // The flag is raised by the thread on its own time, so it is polled every 20 ms for up to 10
    // s.
    ASSERT_TRUE(daemon.unload(*sink));
    bool missing = false;
    for (auto end = base::now() + 10s; !missing && base::now() < end; std::this_thread::sleep_for(20ms))
        missing = link.device_missing->load();
    EXPECT_TRUE(missing);
    // A new sound request starts over.
    auto off = set_media_audio(link, false, AudioChoice::Off{});
    ASSERT_TRUE(off);
    EXPECT_FALSE(link.device_missing->load());
}

// The scheduler rejects the registration with an invalid-argument error. The thread still answers,
// and there is just the one attempt.
TEST(MediaThread, RunsUnregisteredWhenTheRegistrationFails) {
    auto script = std::make_shared<platform::mmcss::fake::Script>();
    script->failure = platform::WinError{platform::hresult::kInvalidArg, {}};
    MediaLink link = spawn_media_thread(quiet_session(), platform::mmcss::fake::make_scheduler(script));
    auto stats = media_stats(link);
    ASSERT_TRUE(stats) << debug_string(stats.error());
    EXPECT_EQ(script->requests.size(), 1u);
}

TEST(MediaThread, DroppingTheLinkHandlesEveryQueuedRequestThenJoins) {
    MediaLink link = spawn_media_thread(quiet_session());
    std::vector<uint8_t> frame(20000, 0x5a);
    // 300 frames of 20000 bytes, alternating between tracks 0 and 1, with a keyframe every 30th,
    // queued before the thread can keep up.
    for (int i = 0; i < 300; ++i) ASSERT_TRUE(send_video(link, {static_cast<size_t>(i % 2), i % 30 == 0, {}, frame}));
    // The reply of a request queued last is still delivered...
    auto [tx, rx] = base::Oneshot<MediaStats>::make();
    ASSERT_TRUE(media_request(link, MediaRequest::Stats{std::move(tx)}));
    { MediaLink closing = std::move(link); }  // ...before the join returns.
    // `try_recv` does not wait, so the reply must already be there once the moved link has been
    // destroyed. That shows every queued request was handled before the join returned.
    auto reply = rx.try_recv();
    EXPECT_TRUE(reply);
    // The moved-from link no longer owns a thread, since moving a `std::thread` leaves its source
    // not joinable.
    EXPECT_FALSE(link.thread.joinable());
}

}  // namespace
}  // namespace client
