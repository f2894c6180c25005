/*
 * Runs the sharing part of a paired session. It settles the video mode, opens the capture source
 * and asks the system to stay awake. It then sets up the media session with the room and hands
 * everything to share_connected. start_media sends the offer over the control link, applies the
 * room's answer, waits for UDP media to connect and starts the media thread. A stop or a cancelled
 * capture pick comes back as the text "stopped", and failures come back as SessionError. The media
 * thread, the keep-awake request and the capture source are released in that order at the end.
 */
#include "client/share_loop.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>

#include "base/log.h"
#include "client/media_link.h"
#include "convert/video_source.h"
#include "encoder-factory/make_encoder.h"
#include "link_port.h"
#include "client/audio_device_choice.h"
#include "session-support/cpu_meter.h"
#include "session-support/keep_awake.h"
#include "share_run.h"
#include "share_state.h"
#include "source_open.h"
#include "transport/media_session.h"

namespace client {

namespace {

using namespace std::chrono_literals;

// What the set-up hands to the loop.
struct Started {
    // The media thread's link; from here on, the media session is reached only through it.
    MediaLink link;
    // The last View the room sent before its answer, if any.
    std::optional<media::Size> room_view;
};

// Steps 5 to 8: the media session, its answer and connection, the media thread.
std::expected<std::variant<Started, std::string>, SessionError> start_media(
    const Options& options, const base::SocketAddress& room, base::VideoCodec codec, size_t tracks,
    bool room_audio, ControlLink& control, SessionCommandReceiver& commands, const SessionBounds& bounds,
    base::Clock& clock) {
    // The session and its offer come back together, and the offer is what goes to the room below.
    auto created = transport::MediaSession::create(room, {codec}, tracks, room_audio);
    if (!created) return std::unexpected(SessionError{created.error()});
    transport::MediaSession session = std::move(created->first);
    session.drop = transport::TestDrop{options.drop_pct};
    base::log_line(fmt::format("media from udp {}", base::to_string(session.local_addr())));
    (void)control.commands.try_send(ControlCommand::Offer{std::move(created->second)});

    std::optional<media::Size> room_view;
    // One deadline covers the whole answer wait. Each wait gets only the time left, or 0 once it
    // has passed, so View events don't extend it. For example, with a 10 s bound and a View at 3
    // s, the next wait is 7 s.
    const base::Instant answer_deadline = clock.now() + bounds.answer;
    for (;;) {
        const base::Instant now = clock.now();
        auto waited = wait_for_room(control, commands, answer_deadline > now ? answer_deadline - now : 0s);
        if (!waited) return std::unexpected(SessionError{waited.error()});
        if (std::holds_alternative<StopRequested>(*waited)) return std::string("stopped");
        const ControlEvent& event = std::get<ControlEvent>(*waited);
        if (const auto* view = event.get_if<ControlEvent::View>()) {
            // Only the latest View is kept. Events other than View, Ended and Answer are ignored,
            // and the loop waits again.
            room_view = media::Size{view->width, view->height};
        } else if (const auto* ended = event.get_if<ControlEvent::Ended>()) {
            return std::unexpected(SessionError{ended->end});
        } else if (const auto* answer = event.get_if<ControlEvent::Answer>()) {
            auto applied = session.apply_answer(answer->sdp);
            if (!applied) return std::unexpected(SessionError{applied.error()});
            break;
        }
    }

    // The connect deadline starts only after the answer is applied.
    const base::Instant connect_deadline = clock.now() + bounds.media_connection;
    std::vector<transport::TransportEvent> events;
    while (!session.connected()) {
        const base::Instant now = clock.now();
        if (now >= connect_deadline) {
            return std::unexpected(
                SessionError{std::string("media didn't connect (is UDP 47802 allowed through the room's firewall?)")});
        }
        // All queued commands are drained. Only Stop matters here; the rest are dropped.
        while (auto command = commands.try_recv()) {
            if (command->is<SessionCommand::Stop>()) return std::string("stopped");
        }
        // Each poll lasts at most 50 ms, so Stop and the deadline are checked at least that often.
        // The events it gathers are not used here.
        auto polled = session.poll(now + 50ms, events);
        if (!polled) return std::unexpected(SessionError{polled.error()});
    }

    base::log_line("media connected; sharing");
    // The session is moved into the media thread and cannot be used on this thread afterwards.
    MediaLink link = spawn_media_thread(std::move(session));
    // The window hears "Sharing" from the share once it runs.
    (void)control.commands.try_send(ControlCommand::State{protocol::SharingState::Sharing});
    return Started{std::move(link), room_view};
}

}  // namespace

SessionResult share_loop(const Options& options, const base::SocketAddress& room, base::VideoCodec codec,
                         uint32_t video_tracks, bool room_audio, ControlLink& control,
                         SessionCommandReceiver& commands, const SessionCallback& callback,
                         const SessionBounds& bounds) {
    // 1. The effective video mode.
    adapt::VideoMode mode = options.video_mode;
    // Mode B needs the room to show two video tracks; with fewer, the share falls back to mode A.
    if (mode == adapt::VideoMode::B && video_tracks < 2) {
        base::log_line("the room shows one video track (an older server); video mode a instead of b");
        mode = adapt::VideoMode::A;
    }

    base::Clock& clock = base::system_clock();

    // 2, 3. Released last.
    auto opened = open_share_source(options, commands, system_capture_layers, clock);
    if (!opened) {
        // The user cancelling the capture pick is a plain stop, not an error.
        if (opened.error().kind == capture::CaptureError::Kind::Cancelled) return std::string("stopped");
        return std::unexpected(SessionError{opened.error()});
    }
    std::optional<convert::VideoSource> source = std::move(*opened);
    base::log_line(fmt::format("capturing {}", source->describe()));

    // 4.
    std::optional<session_support::KeepAwake> awake;
    // A failure to keep the machine awake is only logged, and sharing goes on without it.
    if (auto held = session_support::keep_awake("Sharing the screen to a room")) {
        awake = std::move(*held);
    } else {
        base::log_line(fmt::format("can't keep the computer awake while sharing: {}", held.error()));
    }

    // 5 to 8.
    auto started = start_media(options, room, codec, mode == adapt::VideoMode::B ? 2 : 1, room_audio, control,
                               commands, bounds, clock);
    if (!started) return std::unexpected(started.error());
    // A stop during the set-up returns "stopped" before anything is sent.
    if (auto* reason = std::get_if<std::string>(&*started)) return *reason;
    Started& media = std::get<Started>(*started);
    std::optional<MediaLink> link = std::move(media.link);
    // The port reaches the media thread through *link.
    LinkPort port(*link, clock);

    // 9 to 11. The sound, the loop's state and the loop; the window hears
    // "Sharing" and what follows once the loop has had its first turn.
    ConnectedShare connected{
        share_settings(options, mode, codec, session_support::physical_cores().value_or(1)),
        start_modes(options, mode),
        resolve_audio_device(options.audio_device),
        media.room_view,
        encode::make_encoder,
        [] { return platform::sysinfo::linux_system_info(); },
    };
    // share_connected moves the source into the loop's state and puts it back in `source` when the
    // loop ends.
    SessionResult result =
        share_connected(options, std::move(connected), source, clock, port, control, commands, callback);

    // The end: the media thread is joined before the keep-awake request goes,
    // and the capture source goes last.
    link.reset();
    awake.reset();
    source.reset();
    return result;
}

}  // namespace client
