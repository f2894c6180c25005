// The "media" thread: writes the share loop's video frames, runs the 20 ms
// sound step, keeps the socket serviced every few milliseconds and passes the
// session's events back, until the link closes or the session fails.
#include <fmt/format.h>
#include <platform/mmcss/mmcss.h>
#include <transport/media_session.h>

#include <chrono>
#include <system_error>

#include "base/invariant.h"
#include "base/log.h"
#include "base/thread.h"
#include "client/audio_pipeline.h"
#include "client/media_link.h"

namespace client {
namespace {

using namespace std::chrono_literals;
using transport::TransportError;

// Audio steps are spaced this far apart, and the poll deadline is capped at the next step, so a
// step starts late by at most the time the rest of a turn takes.
constexpr base::Duration kAudioStep = 20ms;
// The longest one poll may block, so queued requests (frames, audio switches, stats) are picked up
// within about this long even when the socket is quiet.
constexpr base::Duration kLongestPoll = 5ms;
// At the end the pacer may still hold the last frame's tail: this long is
// enough for 60 kB at the pacing rate.
constexpr base::Duration kLastSend = 20ms;

// Everything the media thread owns once the spawn lambda moves it in; session and pipeline are
// optional so they can be reset, and so closed, before the thread ends, while device_missing is
// shared with the returned link and only written here.
struct MediaThread {
    std::optional<transport::MediaSession> session;
    base::Receiver<MediaRequest> requests;
    base::Sender<MediaEvent> events;
    std::shared_ptr<std::atomic<bool>> device_missing;
    std::shared_ptr<platform::mmcss::MultimediaScheduler> scheduler;
    std::optional<AudioPipeline> pipeline;
    bool sending = true;
    base::Instant next_audio{};
    // Filled by each poll, drained into events and cleared on every turn, so its storage is
    // reused.
    std::vector<transport::TransportEvent> collected;
};

// Go keeps the loop running; End means the request sender is gone, which ends the loop without an
// error.
enum class Turn { Go, End };

// Copies each counter into the reply and then zeroes it, so every stats reply covers only the time
// since the previous one; audio figures appear only while a pipeline exists, and the status line
// only for a device pipeline, not the tone.
MediaStats take_stats(MediaThread& t) {
    auto& c = t.session->counters;
    MediaStats stats{c.video_frames,      c.video_bytes,      c.keyframes,   c.datagrams_sent,
                     c.retransmits,       c.keyframe_requests, c.ignored_requests, t.session->drop.dropped,
                     c.audio_frames,      c.audio_bytes,      std::nullopt};
    c.video_frames = c.video_bytes = c.keyframes = c.datagrams_sent = c.retransmits = 0;
    c.keyframe_requests = c.ignored_requests = c.audio_frames = c.audio_bytes = 0;
    t.session->drop.dropped = 0;
    if (t.pipeline) {
        AudioPipeline& p = *t.pipeline;
        stats.audio = AudioStats{p.chunks_captured, p.packets_sent, p.bytes_sent,
                                 p.is_tone() ? std::nullopt : p.status_line()};
        p.chunks_captured = p.packets_sent = p.bytes_sent = 0;
    }
    return stats;
}

// The old pipeline is always dropped first, so a failed create or an Off choice leaves no audio at
// all, and the reply carries the new pipeline's description or none.
void switch_audio(MediaThread& t, MediaRequest::Audio& request) {
    t.pipeline.reset();  // a capture stream stops before another opens
    std::optional<std::string> description;
    if (!request.choice.is<AudioChoice::Off>()) {
        std::optional<std::string> device;
        if (const auto* chosen = request.choice.get_if<AudioChoice::Device>()) device = chosen->id;
        auto created = AudioPipeline::create(request.tone, std::move(device));
        if (!created) {
            base::log_line(fmt::format("no audio: {}", created.error()));
        } else {
            description = created->description();
            base::log_line(fmt::format("audio on: {}", *description));
            t.pipeline.emplace(std::move(*created));
        }
    }
    // A fresh pipeline, or none, has not yet lost its device; the next audio step writes the flag
    // again.
    t.device_missing->store(false, std::memory_order_relaxed);
    // Makes the new pipeline's first step due on the very next loop turn.
    t.next_audio = base::now();
    (void)std::move(request.reply).send(std::move(description));  // nobody waiting any more is fine
}

// Every request that is ready, in arrival order.
std::expected<Turn, TransportError> take_requests(MediaThread& t) {
    for (;;) {
        auto request = t.requests.try_recv();
        // An empty queue ends this turn of reading with Go; only a closed request channel gives
        // End.
        if (!request) return request.error() == base::RecvError::Disconnected ? Turn::End : Turn::Go;
        if (auto* video = request->get_if<MediaRequest::Video>()) {
            auto written = t.session->write_video(video->frame.view());
            // A failed video write ends the whole media loop with that transport error, leaving
            // later requests unread.
            if (!written) return std::unexpected(written.error());
        } else if (auto* audio = request->get_if<MediaRequest::Audio>()) {
            switch_audio(t, *audio);
        } else if (auto* sending = request->get_if<MediaRequest::Sending>()) {
            // The flag is only passed to each audio step, as its sending argument.
            t.sending = sending->on;
        } else if (auto* stats = request->get_if<MediaRequest::Stats>()) {
            (void)std::move(stats->reply).send(take_stats(t));
        }
    }
}

// Each turn runs in order: all pending requests, the audio step if due, one poll up to the
// deadline, then forwarding of the poll's events; it returns normally when either channel's other
// end is gone, and with an error on any transport failure.
std::expected<void, TransportError> media_loop(MediaThread& t) {
    t.next_audio = base::now();
    for (;;) {
        auto taken = take_requests(t);
        if (!taken) return std::unexpected(taken.error());
        if (*taken == Turn::End) return {};

        base::Instant now = base::now();
        if (t.pipeline && now >= t.next_audio) {
            if (auto stepped = audio_step(*t.pipeline, *t.session, t.sending); !stepped)
                return std::unexpected(stepped.error());
            // A tone pipeline never reports a missing device, whatever the pipeline says.
            t.device_missing->store(!t.pipeline->is_tone() && t.pipeline->device_missing(), std::memory_order_relaxed);
            // Example: a step due at 100 ms that runs at 103 ms makes the next due at 123 ms, so
            // late steps are not bunched to catch up.
            t.next_audio = now + kAudioStep;  // from this step, not from the slot it was due in
        }

        // Example: at 110 ms with the next audio step due at 112 ms the poll waits until 112 ms;
        // with no pipeline it waits the full 5 ms.
        base::Instant deadline = base::now() + kLongestPoll;
        if (t.pipeline) deadline = std::min(deadline, t.next_audio);
        if (auto polled = t.session->poll(deadline, t.collected); !polled) return std::unexpected(polled.error());

        for (const auto& event : t.collected) {
            // Events not yet sent when the receiver is gone are dropped; the normal return still
            // lets the queued data be flushed.
            if (!t.events.send(MediaEvent::Transport{event})) return {};  // the share loop is gone
        }
        t.collected.clear();
    }
}

// The state arrives by value and lives for the whole thread; the scheduler registration's result
// is ignored.
void media_thread_main(MediaThread t) {
    // The system's multimedia scheduling, as task "Audio", for the thread's
    // whole life; without it the thread just runs unregistered.
    uint32_t task_index = 0;
    (void)t.scheduler->av_set_mm_thread_characteristics(u"Audio", task_index);

    auto ended = media_loop(t);
    // Capture stops before the final flush and teardown.
    t.pipeline.reset();
    // Only a normal end flushes what is still queued, for at most kLastSend; after a transport
    // failure the session is dropped unflushed.
    if (ended) (void)t.session->send_queued(base::now() + kLastSend);
    t.session.reset();  // the socket closes before the share loop hears why
    // Sent after the session reset, so by the time the share loop hears of a failure the socket is
    // already closed.
    if (!ended) (void)t.events.send(MediaEvent::Failure{std::move(ended.error())});
}

}  // namespace

// Uses the system's multimedia scheduler; the second overload takes any scheduler, so a test can
// pass its own.
MediaLink spawn_media_thread(transport::MediaSession session) {
    return spawn_media_thread(std::move(session), platform::mmcss::system_scheduler());
}

// Builds both unbounded channels and the shared device flag, moves the session and one end of each
// channel into the thread, and returns the other ends in the link.
MediaLink spawn_media_thread(transport::MediaSession session,
                             std::shared_ptr<platform::mmcss::MultimediaScheduler> scheduler) {
    auto [request_sender, request_receiver] = base::Channel<MediaRequest>::unbounded();
    auto [event_sender, event_receiver] = base::Channel<MediaEvent>::unbounded();
    auto device_missing = std::make_shared<std::atomic<bool>>(false);
    // Read before the session is moved into the thread state below.
    bool room_audio = session.audio_send().negotiated;

    MediaThread state;
    state.session.emplace(std::move(session));
    state.requests = std::move(request_receiver);
    state.events = std::move(event_sender);
    state.device_missing = device_missing;
    state.scheduler = std::move(scheduler);

    MediaLink link;
    try {
        link.thread = base::spawn_named("media", base::default_stack_size,
                                        [state = std::move(state)]() mutable { media_thread_main(std::move(state)); });
    } catch (const std::system_error&) {
        // Failing to start the thread is treated as a broken invariant, not as an error for the
        // caller.
        base::broken_invariant("spawn the media thread");
    }
    link.events = std::move(event_receiver);
    link.requests = std::move(request_sender);
    link.device_missing = std::move(device_missing);
    link.room_audio = room_audio;
    return link;
}

}  // namespace client
