/*
 * Runs the share once media is connected. share_connected holds the window's events, starts the
 * sound and builds the ShareState from the capture source. It then prepares that state and runs
 * run_share. run_share alternates a loop_turn with a wait on the media port until a turn ends the
 * share.
 */
#include "share_run.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <variant>

#include "adapt/ladder.h"
#include "base/log.h"
#include "loop_turn.h"
#include "session-support/priority.h"

namespace client {

SessionCallback HeldEvents::callback() {
    // The callback captures this, so it must not be called after the HeldEvents is gone.
    return [this](SessionEvent event) {
        if (released_) {
            window_(std::move(event));
        } else {
            held_.push_back(std::move(event));
        }
    };
}

void HeldEvents::release() {
    // A second release does nothing, so run_share can call it after every turn.
    if (released_) return;
    released_ = true;
    // Held events go out in the order they came.
    for (SessionEvent& event : held_) window_(std::move(event));
    held_.clear();
}

ShareSettings share_settings(const Options& options, adapt::VideoMode mode, base::VideoCodec codec, uint64_t cores) {
    ShareSettings settings;
    settings.mode = mode;
    settings.codec = codec;
    settings.synthetic = options.source == Source::Synthetic;
    settings.cpu_used = options.cpu_used;
    settings.fps_option = options.fps;
    settings.no_ladder = options.no_ladder;
    // A core count of 0 becomes 1, so the budget always has at least one core.
    settings.cores = std::max<uint64_t>(1, cores);
    return settings;
}

adapt::VideoModes start_modes(const Options& options, adapt::VideoMode mode) {
    adapt::VideoModes modes(options.fps, options.bitrate_kbps, mode != adapt::VideoMode::Off);
    (void)modes.set_optimize(options.optimize_video);
    return modes;
}

std::expected<std::optional<std::string>, SessionError> start_sound(
    const Options& options, bool tone, const std::optional<std::string>& device_choice, MediaPort& media,
    ControlLink& control, const SessionCallback& callback) {
    std::optional<std::string> sound;
    // For a room without audio, no Audio command is sent and the sound stays none.
    if (!media.room_audio()) {
        base::log_line("the room doesn't play audio (an older server); sharing video only");
    } else if (options.audio == OnOff::Off) {
        (void)control.commands.try_send(ControlCommand::Audio{false});
        base::log_line("audio off");
    } else {
        // A chosen device is asked for by name; without one, the system default is used.
        AudioChoice choice{device_choice ? AudioChoice{AudioChoice::Device{*device_choice}}
                                         : AudioChoice{AudioChoice::SystemDefault{}}};
        auto answer = media.set_audio(tone, std::move(choice));
        if (!answer) return std::unexpected(SessionError{answer.error()});
        sound = std::move(*answer);
    }
    // device_missing is always false at the start.
    callback(SessionEvent::Audio{audio_status(media.room_audio(), sound, false)});
    return sound;
}

void prepare_share(ShareState& s, const Options& options, const SystemInfoMaker& system_info) {
    if (options.optimize_video) {
        // Optimize-for-video lowers this process's priority for the rest of the share.
        session_support::set_low_priority(true);
        base::log_line(fmt::format("optimize for video on: {}; budget {:.0f}% of one core ({} physical cores)",
                                   adapt::apply_step(s.budget.level(), s.modes.current()), s.budget.budget_percent(),
                                   s.settings.cores));
    }
    if (s.settings.mode != adapt::VideoMode::Off) {
        base::log_line(fmt::format("video mode {}: budget {:.0f}% of one core ({} physical cores){}",
                                   adapt::value_name(s.settings.mode), s.budget.budget_percent(), s.settings.cores,
                                   options.no_ladder ? "; ladder off" : ""));
    }
    if (s.room_view) {
        const adapt::VideoSettings step = stepped(s);
        const media::Size size{std::min(s.room_view->width, step.max_width),
                               std::min(s.room_view->height, step.max_height)};
        // encode_size starts at 1920 x 1080, so an equal size needs no change. For example, a 1280
        // x 720 view with a stepped maximum of 1920 x 1080 sets 1280 x 720.
        if (size != media::Size{1920, 1080}) {
            if (s.source.set_max_size(size.width, size.height)) s.encode_reasons.note(EncodeReason::SizeChanged);
            s.encode_size = size;
        }
    }
    // Each meter gets its own system-info reader.
    s.meter_10s.emplace(system_info(), s.clock);
    s.meter_1s.emplace(system_info(), s.clock);
    // The deadline counts from the share's start, not from now.
    if (options.seconds) s.deadline = s.start + std::chrono::seconds(*options.seconds);
    // Sets the first frame interval from the settings as they stand after the above.
    retime(s);
}

SessionResult run_share(ShareState& s, MediaPort& media, ControlLink& control, SessionCommandReceiver& commands,
                        const SessionCallback& callback, HeldEvents* held) {
    for (;;) {
        // A turn ends the share with an error or a reason string, or returns the instant it wants
        // the next turn.
        auto turn = loop_turn(s, s.clock.now(), media, control, commands, callback);
        // This runs after every turn, but only the first call releases anything.
        if (held) held->release();
        if (!turn) return std::unexpected(std::move(turn.error()));
        if (auto* reason = std::get_if<std::string>(&*turn)) return std::move(*reason);

        // The turn's one wait, then the media thread's events it gathered.
        auto waited = media.wait_events(std::get<base::Instant>(*turn), s.events);
        if (!waited) return std::unexpected(SessionError{waited.error()});
        handle_transport_events(s);
    }
}

SessionResult share_connected(const Options& options, ConnectedShare connected,
                              std::optional<convert::VideoSource>& source, base::Clock& clock, MediaPort& media,
                              ControlLink& control, SessionCommandReceiver& commands,
                              const SessionCallback& callback) {
    HeldEvents held(callback);
    held.pass(SessionEvent::Sharing{});
    const SessionCallback window = held.callback();

    auto sound = start_sound(options, connected.settings.synthetic, connected.device_choice, media, control, window);
    // If the sound fails, the source was never moved and stays with the caller.
    if (!sound) {
        // Releasing first lets the window still get the held Sharing and Audio events before the
        // error.
        held.release();
        return std::unexpected(sound.error());
    }

    const base::Instant start = clock.now();
    std::optional<ShareState> state;
    state.emplace(connected.settings, std::move(*source), connected.modes, clock, start,
                  std::move(connected.make_encoder));
    // The caller's optional is empty while the loop owns the source.
    source.reset();
    ShareState& s = *state;
    s.device_choice = std::move(connected.device_choice);
    s.sound = std::move(*sound);
    s.room_view = connected.room_view;
    prepare_share(s, options, connected.system_info);

    SessionResult result = run_share(s, media, control, commands, window, &held);
    // The source is moved back out whatever the loop's result, for the caller to release last.
    source.emplace(std::move(s.source));
    return result;
}

}  // namespace client
