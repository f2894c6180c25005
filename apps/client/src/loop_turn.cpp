/*
 * Runs one turn of the share loop over the shared ShareState. It checks the session deadline,
 * drains the room's control events, then handles each window command, then runs the frame step and
 * the one- and ten-second ticks when their instants are due. It returns either an end reason or
 * the next instant to wake. Commands toggle sending, sound, the audio device and video
 * optimization, and tell the room over the control channel and the window through the callback.
 * Transport events that the driver's wait gathered are handled separately.
 */
#include "loop_turn.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>

#include "adapt/ladder.h"
#include "base/invariant.h"
#include "base/log.h"
#include "frame_step.h"
#include "platform/heap/heap_policy.h"
#include "session-support/priority.h"
#include "stats_line.h"

namespace client {

namespace {

using namespace std::chrono_literals;

AudioChoice choice_for(const std::optional<std::string>& device) {
    if (device) return AudioChoice{AudioChoice::Device{*device}};
    return AudioChoice{AudioChoice::SystemDefault{}};
}

// Sound on or off as wanted; the media thread answers with what now runs.
std::expected<void, SessionError> switch_sound(ShareState& s, bool on, MediaPort& media) {
    // Sound counts as on while s.sound holds a value; a wish that matches this sends no request.
    const bool is_on = s.sound.has_value();
    if (on == is_on) return {};
    auto answer = media.set_audio(s.settings.synthetic, on ? choice_for(s.device_choice) : AudioChoice{AudioChoice::Off{}});
    if (!answer) return std::unexpected(answer.error());
    // s.sound changes only on a successful answer, so a failed request leaves the old state.
    s.sound = std::move(*answer);
    return {};
}

void set_optimize(ShareState& s, bool wanted, base::Instant now) {
    const adapt::VideoSettings old = s.modes.current();
    (void)s.modes.set_optimize(wanted);
    // The budget is rebuilt from the core count and the new wish rather than kept.
    s.budget = adapt::CpuBudget(s.settings.cores, wanted);
    const adapt::VideoSettings cur = s.modes.current();
    if (cur.tuning == adapt::Tuning::Screen) {
        base::log_line(fmt::format("optimize for video {}: back to normal settings", wanted ? "on" : "off"));
    } else {
        base::log_line(fmt::format("optimize for video {}: {}; budget {:.0f}% of one core", wanted ? "on" : "off",
                                   adapt::apply_step(1, cur), s.budget.budget_percent()));
    }
    // Process priority changes only when the tuning actually flips: it is low while tuned for
    // video.
    if (cur.tuning != old.tuning) session_support::set_low_priority(cur.tuning == adapt::Tuning::Video);
    // Turning optimization off in mode B drops the masked frame kept from before.
    if (!wanted && s.settings.mode == adapt::VideoMode::B) s.masked = convert::MaskedFrame();
    resize(s);
    retime(s);
    // Setting next_frame to now makes the following turn take a frame at once, and SizeChanged
    // makes sure that frame is encoded.
    s.next_frame = now;
    s.encode_reasons.note(EncodeReason::SizeChanged);
}

void handle_transport_event(ShareState& s, const transport::TransportEvent& event) {
    switch (event.kind) {
        case transport::TransportEvent::Kind::Connected:
            break;
        case transport::TransportEvent::Kind::KeyframeRequest:
            // Track 0 is the main track, whose keyframe waits for its next encode; any other track
            // asks the second track's encoder directly.
            if (event.track == 0) {
                s.encode_reasons.note(EncodeReason::KeyframeRequest);
            } else {
                s.video_track.request_keyframe();
            }
            break;
        case transport::TransportEvent::Kind::Disconnected:
            base::log_line("media connection lost (the room may have gone)");
            break;
    }
}

}  // namespace

TurnResult handle_command(ShareState& s, const SessionCommand& command, base::Instant now, MediaPort& media,
                          ControlLink& control, const SessionCallback& callback) {
    // Sound is saved before the command so the end of the function can detect an on/off change,
    // whichever branch caused it.
    const std::optional<std::string> sound_before = s.sound;
    const bool room_audio = media.room_audio();
    if (command.is<SessionCommand::Pause>()) {
        // Pause and resume act only on a real change, and the media thread must accept it before
        // the room, the log and the window hear of it. s.sending flips last, so a failure leaves
        // it unchanged. The room's state message is best effort: a failed try_send is ignored.
        if (s.sending) {
            auto done = media.set_sending(false);
            if (!done) return std::unexpected(done.error());
            (void)control.commands.try_send(ControlCommand::State{protocol::SharingState::Paused});
            base::log_line("paused");
            callback(SessionEvent::Paused{});
            s.sending = false;
        }
    } else if (command.is<SessionCommand::Resume>()) {
        if (!s.sending) {
            auto done = media.set_sending(true);
            if (!done) return std::unexpected(done.error());
            (void)control.commands.try_send(ControlCommand::State{protocol::SharingState::Sharing});
            base::log_line("sharing");
            callback(SessionEvent::Sharing{});
            s.encode_reasons.note(EncodeReason::SizeChanged);  // the next due frame is encoded
            s.sending = true;
        }
    } else if (command.is<SessionCommand::Stop>()) {
        (void)control.commands.try_send(ControlCommand::State{protocol::SharingState::NotSharing});
        // Stop tells the room NotSharing and ends the loop with the reason "stopped"; the rest of
        // the turn does not run.
        base::log_line("stopping");
        return std::string("stopped");
    } else if (command.is<SessionCommand::SetAudio>() || command.is<SessionCommand::ToggleAudio>()) {
        // Without room audio the command is only logged, and nothing in the state changes.
        if (!room_audio) {
            base::log_line("the room doesn't play audio");
            return std::nullopt;
        }
        const auto* set = command.get_if<SessionCommand::SetAudio>();
        // SetAudio carries the wish; ToggleAudio flips whether sound is on now.
        const bool wanted = set ? set->on : !s.sound.has_value();
        auto done = switch_sound(s, wanted, media);
        if (!done) return std::unexpected(done.error());
    } else if (const auto* pick = command.get_if<SessionCommand::SetAudioDevice>()) {
        if (!room_audio) {
            base::log_line("the room doesn't play audio");
            // Even without room audio, the device choice is stored for later.
            s.device_choice = pick->device;
            return std::nullopt;
        }
        if (pick->device == s.device_choice) return std::nullopt;
        s.device_choice = pick->device;
        // With sound off, only the window hears of the new choice. With sound on, the media thread
        // switches devices and its answer becomes s.sound.
        if (!s.sound) {
            callback(SessionEvent::Audio{audio_status(true, std::nullopt, false)});
        } else {
            auto answer = media.set_audio(s.settings.synthetic, choice_for(s.device_choice));
            if (!answer) return std::unexpected(answer.error());
            s.sound = std::move(*answer);
            callback(SessionEvent::Audio{audio_status(true, s.sound, false)});
        }
    } else {
        // Any command not matched above lands here: SetOptimizeVideo carries the wish, and
        // anything else flips it.
        const auto* set = command.get_if<SessionCommand::SetOptimizeVideo>();
        const bool wanted = set ? set->on : !s.modes.optimize();
        if (wanted != s.modes.optimize()) set_optimize(s, wanted, now);
    }

    // The room hears about sound only when it really changes; the window
    // gets an event for every change.
    if (s.sound.has_value() != sound_before.has_value()) {
        if (s.sound) {
            (void)control.commands.try_send(ControlCommand::Audio{true});
        } else {
            base::log_line("audio off");
            (void)control.commands.try_send(ControlCommand::Audio{false});
        }
        callback(SessionEvent::Audio{audio_status(room_audio, s.sound, false)});
        // A new on/off state restarts missing-device reporting, so the next tick can report it
        // again.
        s.missing_reported = false;
    }
    return std::nullopt;
}

std::expected<void, SessionError> one_second_tick(ShareState& s, base::Instant now, MediaPort& media,
                                                  const SessionCallback& callback) {
    // The tick advances from its schedule rather than from now. After a late turn it is still due,
    // so later turns catch up.
    s.next_1s += 1s;

    if (s.sound) {
        const bool missing = media.device_missing();
        // Each change in the device's presence is reported once: a log line and a window event
        // when it goes, and again when it returns.
        if (missing && !s.missing_reported) {
            base::log_line("audio device not connected; waiting for it");
            s.missing_reported = true;
            callback(SessionEvent::Audio{audio_status(true, s.sound, true)});
        } else if (!missing && s.missing_reported) {
            base::log_line("audio device back");
            s.missing_reported = false;
            callback(SessionEvent::Audio{audio_status(true, s.sound, false)});
        }
    }

    const double own = s.meter_1s ? s.meter_1s->sample() : 0.0;
    const double machine = s.meter_1s ? s.meter_1s->machine_load() : 0.0;

    const adapt::VideoSettings current = s.modes.current();
    // The ladder runs only while the tuning is for video and the settings have not switched it
    // off.
    if (current.tuning == adapt::Tuning::Video && !s.settings.no_ladder) {
        const adapt::VideoSettings step = adapt::apply_step(s.budget.level(), current);
        base::ensure(step.fps != 0, "a ladder step with a frame rate of 0");
        const double interval_fps = 1.0 / step.fps;
        // Load is the longest encode divided by the longer of two frame intervals, the step's rate
        // or the seen rate. Example: a 10 fps step gives 0.1 s and 20 frames seen gives 0.05 s, so
        // a 30 ms encode gives a load of 0.3. Fewer than two frames count as a 1 s interval.
        const double interval_seen = s.video_settings_frames < 2 ? 1.0 : 1.0 / static_cast<double>(s.video_settings_frames);
        const double load = base::seconds(s.longest_encode) / std::max(interval_fps, interval_seen);
        // Only a ladder change resizes and retimes; the log shows the settings at the new level.
        if (auto change = s.budget.update(now, adapt::BudgetSample{own, machine, load})) {
            const adapt::VideoSettings next = adapt::apply_step(change->level, current);
            base::log_line(fmt::format(
                "ladder step {} ({}: {:.0f}% of one core, machine {:.0f}%): video now {}x{} at most, {} fps",
                change->level, change->reason, own, machine, next.max_width, next.max_height, next.fps));
            resize(s);
            retime(s);
        }
    }

    // The frame count and the longest encode restart for the next second on every path that
    // reaches here.
    s.video_settings_frames = 0;
    s.longest_encode = base::Duration::zero();
    return {};
}

std::expected<void, SessionError> ten_second_tick(ShareState& s, MediaPort& media) {
    s.next_10s += 10s;
    auto stats = media.stats();
    // A stats failure ends the tick before the counters reset, so they keep accumulating.
    if (!stats) return std::unexpected(stats.error());
    const double cpu = s.meter_10s ? s.meter_10s->sample() : 0.0;
    base::log_line(stats_line(s, *stats, cpu));
    // What a long share freed between blocks still in use goes back to the
    // system here, where its resident size would otherwise creep up all day.
    platform::heap::release_free_heap();
    // The counters that the stats line reports restart for the next ten seconds.
    s.frames_sent = 0;
    s.keyframes = 0;
    s.repeated_keyframes = 0;
    s.track_frames_sent = 0;
    s.main_encode_time = base::Duration::zero();
    s.track_encode_time = base::Duration::zero();
    return {};
}

TurnOutcome loop_turn(ShareState& s, base::Instant now, MediaPort& media, ControlLink& control,
                      SessionCommandReceiver& commands, const SessionCallback& callback) {
    // 2. The session's time is up.
    if (s.deadline && now >= *s.deadline) {
        // At or past the deadline the loop ends before anything else in the turn is handled.
        base::log_line("time's up");
        return TurnEnd{std::string("time's up")};
    }

    // 3. The room's events.
    while (auto event = control.events.try_recv()) {
        // Room events are drained each turn. A view size resizes at once; an end returns
        // immediately and leaves any later events queued.
        if (const auto* view = event->get_if<ControlEvent::View>()) {
            base::log_line(fmt::format("room view {}x{}", view->width, view->height));
            s.room_view = media::Size{view->width, view->height};
            resize(s);
        } else if (const auto* ended = event->get_if<ControlEvent::Ended>()) {
            std::string reason = to_string(ended->end);
            base::log_line(reason);
            return TurnEnd{std::move(reason)};
        }
    }

    // 4. The window's commands.
    while (auto command = commands.try_recv()) {
        // Commands run in order; the first one that errs or ends the loop stops the turn there.
        auto handled = handle_command(s, *command, now, media, control, callback);
        if (!handled) return std::unexpected(std::move(handled.error()));
        if (*handled) return TurnEnd{std::move(**handled)};
    }

    // 5 to 7.
    if (now >= s.next_frame) {
        // Each due piece runs at most once per turn. An instant still in the past gives a wake
        // time that is already due.
        auto done = frame_step(s, now, media, control.commands);
        if (!done) return std::unexpected(done.error());
    }
    if (now >= s.next_1s) {
        auto done = one_second_tick(s, now, media, callback);
        if (!done) return std::unexpected(done.error());
    }
    if (now >= s.next_10s) {
        auto done = ten_second_tick(s, media);
        if (!done) return std::unexpected(done.error());
    }

    // 8. Until when the driver waits.
    base::Instant until = std::min({s.next_frame, s.next_1s, s.next_10s});
    // The session deadline also bounds the wait, so the end is noticed on time.
    if (s.deadline) until = std::min(until, *s.deadline);
    return until;
}

void handle_transport_events(ShareState& s) {
    for (const transport::TransportEvent& event : s.events) handle_transport_event(s, event);
    s.events.clear();
}

}  // namespace client
