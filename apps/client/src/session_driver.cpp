/*
 * Runs one session from pairing to goodbye. It picks the codecs to offer and starts the control
 * thread with the hello. Then it waits for the room to pair, runs the share loop, and closes the
 * control link. A stop comes back as the text "stopped", and any failure comes back as a
 * SessionError. The control link, with its command end dropped, can be handed back through
 * left_link.
 */
#include <fmt/format.h>

#include <chrono>

#include "base/log.h"
#include "client/control_thread.h"
#include "client/session.h"
#include "host_name.h"

#include "codec-h264/availability.h"
#include "encoder-factory/sendable_codecs.h"

namespace client {

namespace {

using namespace std::chrono_literals;

// Step 3: the codecs to offer, or the reason H.264 can't be sent.
std::expected<std::vector<base::VideoCodec>, std::string> offered_codecs(const Options& options) {
    // An explicit VP8 choice offers only VP8 and probes nothing.
    if (options.codec == base::VideoCodec::Vp8) return std::vector{base::VideoCodec::Vp8};
    if (options.codec == base::VideoCodec::H264) {
        // A forced H.264 fails the session when the system check reports a failure; it does not
        // fall back to VP8.
        if (auto failure = h264::system_h264_check()) {
            return std::unexpected(fmt::format("can't send {}: {}", base::VideoCodec::H264, *failure));
        }
        return std::vector{base::VideoCodec::H264};
    }
    // Without optimize-for-video, only VP8 is offered and no hardware probe runs.
    if (!options.optimize_video) return std::vector{base::VideoCodec::Vp8};
    const auto hardware = h264::hardware_encoder();  // probes once per process, even when not allowed
    if (options.hw_encode == OnOff::Off) {
        base::log_line("hardware encoding off; VP8 on the CPU");
    } else if (hardware) {
        base::log_line(fmt::format("hardware encoder: {} (H.264 if the room shows it)", *hardware));
    } else {
        base::log_line(fmt::format("no hardware encoder ({}); VP8 on the CPU", hardware.error()));
    }
    // Only OnOff::On lets sendable_codecs include hardware codecs. The log lines above only report
    // the probe.
    return encode::sendable_codecs(options.hw_encode == OnOff::On);
}

// The wait for the room, the share loop and the goodbye.
SessionResult pair_and_share(const Options& options, ControlLink& link, SessionCommandReceiver& commands,
                             const SessionCallback& callback, const SessionBounds& bounds) {
    // The wait for pairing is bounded by bounds.pairing.
    auto waited = wait_for_room(link, commands, bounds.pairing);
    if (!waited) return std::unexpected(SessionError{waited.error()});
    // A stop before pairing still closes the control link, so the room hears the goodbye.
    if (std::holds_alternative<StopRequested>(*waited)) {
        close_control(link);
        return std::string("stopped");
    }
    const ControlEvent& event = std::get<ControlEvent>(*waited);
    if (const auto* ended = event.get_if<ControlEvent::Ended>()) return std::unexpected(SessionError{ended->end});
    const auto* paired = event.get_if<ControlEvent::Paired>();
    // Any event other than Paired or Ended ends the session as an error naming that event, without
    // close_control.
    if (!paired) return std::unexpected(SessionError{fmt::format("unexpected {}", debug_string(event))});

    base::log_line(fmt::format("paired with {}; video {}; the room shows {} video track(s)",
                               base::to_string(paired->room), paired->codec, paired->video_tracks));
    // The window hears Paired before the share loop starts opening the capture source.
    callback(SessionEvent::Paired{});

    SessionResult result = share_loop(options, paired->room, paired->codec, paired->video_tracks, paired->audio, link,
                                      commands, callback, bounds);
    // The control link is closed after the share loop, whatever its result.
    close_control(link);
    return result;
}

}  // namespace

SessionResult run_session(const Options& options, SessionCommandReceiver& commands, const SessionCallback& callback,
                          const SessionBounds& bounds, std::optional<ControlLink>* left_link) {
    // Without a name in the options, the machine's host name is used.
    const std::string name = options.name ? *options.name : host_name();
    base::log_line(fmt::format("pairing with {} as {}", options.server, name));
    callback(SessionEvent::Pairing{});

    auto codecs = offered_codecs(options);
    // A codec failure ends the session before any control thread is spawned.
    if (!codecs) return std::unexpected(SessionError{codecs.error()});

    protocol::HelloInfo hello{"windows", name, std::move(*codecs), false,
                              options.mobile ? protocol::ClientKind::Mobile : protocol::ClientKind::Desktop};
    ControlLink link = spawn_control_thread(options.server, options.code, std::move(hello));
    SessionResult result = pair_and_share(options, link, commands, callback, bounds);
    // Only what the goodbye needs is left: a control thread the session
    // didn't close (no answer in time, an unexpected event) takes its command
    // end's going as Close, and doesn't stay connected for whoever keeps it.
    link.commands = {};
    // With a null left_link, the link is destroyed here instead.
    if (left_link) left_link->emplace(std::move(link));
    return result;
}

}  // namespace client
