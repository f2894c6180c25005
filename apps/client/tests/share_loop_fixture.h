/*
 * Gives the share loop tests one simulated clock for the synthetic source, the share state and
 * every step, with fakes that log what the loop asks of them. start builds a ShareState for a
 * scenario and opens fresh channels, and the helpers then run frame_step or handle_command with
 * the fixture's port, link and callback. Tests read encoder calls from calls_ and configured_,
 * port calls from the port's vectors, room commands with room_got and window events from events_.
 */
#pragma once
// What the share loop's tests share: the synthetic source on a hand-driven
// clock, a recording encoder and a recording media port whose operations can
// be scripted to fail.
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base-testing/simulated_clock.h"
#include "capture/synthetic_source.h"
#include "frame_step.h"
#include "loop_turn.h"
#include "session_event_printer.h"
#include "share_state.h"

namespace client::share_loop_testing {

using namespace std::chrono_literals;

// Records every encode and the settings it is made or reconfigured with;
// keeps the last keyframe until a delta follows, as VP8 does.
class RecordingEncoder final : public encode::VideoEncoder {
public:
    // The vectors are held by reference and must outlive the encoder; the fixture passes its own
    // calls_ and configured_, so every encoder made in a test logs into the same pair.
    RecordingEncoder(encode::EncoderSettings settings, std::vector<std::string>& calls,
                     std::vector<encode::EncoderSettings>& configured)
        : settings_(std::move(settings)), calls_(calls), configured_(configured) {
        // The settings an encoder is made with count as its first configuration, so configured_
        // lists each creation and each reconfigure in order.
        configured_.push_back(settings_);
    }
    base::VideoCodec codec() const override { return base::VideoCodec::Vp8; }
    const encode::EncoderSettings& settings() const override { return settings_; }
    std::expected<void, encode::EncoderError> reconfigure(const encode::EncoderSettings& s) override {
        calls_.push_back("reconfigure");
        settings_ = s;
        configured_.push_back(settings_);
        return {};
    }
    // A forced encode is logged as forced, not keyframe, so tests can tell it from
    // encode_keyframe, though both yield a keyframe.
    encode::EncodeResult encode(const media::I420View&, encode::Timestamp, bool force) override {
        calls_.push_back(force ? "forced" : "delta");
        return produce(force);
    }
    encode::EncodeResult encode_keyframe(const media::I420View&, encode::Timestamp) override {
        calls_.push_back("keyframe");
        return produce(true);
    }
    std::optional<std::span<const uint8_t>> last_keyframe() const override {
        if (!has_key_) return std::nullopt;
        return std::span<const uint8_t>(key_);
    }
    std::optional<std::string> description() const override { return std::nullopt; }
    std::string debug_string() const override { return "RecordingEncoder"; }

private:
    // A keyframe is 900 bytes of 1 and a delta 90 bytes of 2, so a sent size of 900 marks a
    // keyframe; a keyframe is also copied into key_, and a delta clears has_key_ so last_keyframe
    // is empty.
    encode::EncodeResult produce(bool key) {
        data_.assign(key ? 900 : 90, key ? 1 : 2);
        has_key_ = key;
        if (key) key_ = data_;
        return encode::EncodedFrame{data_, key};
    }
    encode::EncoderSettings settings_;
    std::vector<std::string>& calls_;
    std::vector<encode::EncoderSettings>& configured_;
    std::vector<uint8_t> data_;
    std::vector<uint8_t> key_;
    bool has_key_ = false;
};

struct Sent {
    size_t track;
    bool keyframe;
    size_t bytes;
};

// The port's operations, to script a failure of one of them.
enum class PortCall { SendVideo, SetSending, SetAudio, Stats, WaitEvents };

// Records what the loop asks of the media thread. An operation named in
// `failures` fails with its error, as the link does once the media thread has
// failed, and records nothing. A wait runs `on_wait` with its deadline, then
// hands out the pending events.
class RecordingPort final : public MediaPort {
public:
    bool audio = true;
    bool missing = false;
    std::vector<Sent> sent;
    std::vector<bool> sending_calls;
    std::vector<std::string> audio_calls;  // "off", "default", or the device id
    std::deque<transport::TransportEvent> pending;
    MediaStats next_stats;
    std::map<PortCall, MediaError> failures;
    // Events that this callback pushes into pending are handed out by the same wait, because the
    // drain runs after it.
    std::function<void(base::Instant)> on_wait;

    bool room_audio() const override { return audio; }
    bool device_missing() const override { return missing; }
    std::expected<void, MediaError> send_video(const transport::VideoFrame& frame) override {
        if (auto failed = failure(PortCall::SendVideo)) return std::unexpected(*failed);
        sent.push_back({frame.track, frame.keyframe, frame.bytes.size()});
        return {};
    }
    std::expected<void, MediaError> set_sending(bool on) override {
        if (auto failed = failure(PortCall::SetSending)) return std::unexpected(*failed);
        sending_calls.push_back(on);
        return {};
    }
    std::expected<std::optional<std::string>, MediaError> set_audio(bool tone, AudioChoice choice) override {
        if (auto failed = failure(PortCall::SetAudio)) return std::unexpected(*failed);
        // Off is logged as off and returns an empty name; otherwise the chosen device's id, or
        // default, is logged.
        if (choice.is<AudioChoice::Off>()) {
            audio_calls.push_back("off");
            return std::optional<std::string>{};
        }
        const auto* device = choice.get_if<AudioChoice::Device>();
        audio_calls.push_back(device ? device->id : "default");
        // The name is test tone when tone is asked for, else speakers followed by the device id,
        // or plain speakers; the sound tests expect these strings in their Audio events.
        return std::optional<std::string>(tone ? "test tone" : (device ? "speakers " + device->id : "speakers"));
    }
    std::expected<MediaStats, MediaError> stats() override {
        if (auto failed = failure(PortCall::Stats)) return std::unexpected(*failed);
        return next_stats;
    }
    std::expected<void, MediaError> wait_events(base::Instant deadline,
                                                std::vector<transport::TransportEvent>& events) override {
        if (auto failed = failure(PortCall::WaitEvents)) return std::unexpected(*failed);
        if (on_wait) on_wait(deadline);
        // Events are appended to the caller's vector, which is not cleared first, and pending is
        // left empty.
        while (!pending.empty()) {
            events.push_back(pending.front());
            pending.pop_front();
        }
        return {};
    }

private:
    std::optional<MediaError> failure(PortCall call) const {
        auto found = failures.find(call);
        if (found == failures.end()) return std::nullopt;
        return found->second;
    }
};

class ShareLoopTest : public ::testing::Test {
protected:
    // Replaces any earlier state, so a test may call start again once per case; the 640x360 source
    // reads time_, so its frames follow the hand-driven clock.
    void start(capture::Scenario scenario, adapt::VideoMode mode = adapt::VideoMode::Off) {
        auto source = capture::SyntheticSource::create(scenario, 640, 360, time_);
        ASSERT_TRUE(source);
        ShareSettings settings;
        settings.mode = mode;
        // Fifteen frames a second and 3000 kbps, which the first-frame test finds in the encoder
        // settings; the flag is on for any mode but Off.
        adapt::VideoModes modes(15, 3000, mode != adapt::VideoMode::Off);
        state_.emplace(settings,
                       convert::VideoSource::cpu(std::make_unique<capture::SyntheticSource>(std::move(*source)),
                                                 convert::Converter(), time_),
                       modes, time_, time_.now(), encoder_maker());
        retime(*state_);
        // Fresh channels each start, so room commands left from an earlier case are not read back.
        open_links();
    }

    // The loop's encoder factory ignores its bool argument and never fails, making a
    // RecordingEncoder that logs into the fixture.
    adapt::VideoTrack::EncoderMaker encoder_maker() {
        return [this](bool, const encode::EncoderSettings& s)
                   -> std::expected<std::unique_ptr<encode::VideoEncoder>, encode::EncoderError> {
            return std::make_unique<RecordingEncoder>(s, calls_, configured_);
        };
    }

    // The room's and the window's ends of the loop's channels.
    void open_links() {
        // The loop keeps the command sender and event receiver in link_; the test keeps the other
        // ends to read what the room was told and to inject room events.
        auto [command_tx, command_rx] = base::Channel<ControlCommand>::unbounded();
        auto [event_tx, event_rx] = base::Channel<ControlEvent>::unbounded();
        link_ = ControlLink{std::move(command_tx), std::move(event_rx)};
        room_commands_ = std::move(command_rx);
        room_events_ = std::move(event_tx);
        auto [window_tx, window_rx] = base::Channel<SessionCommand>::unbounded();
        window_ = std::move(window_tx);
        commands_ = std::move(window_rx);
    }

    // Runs frame steps every `every` until `until` (relative to the start).
    void run_frames(base::Duration until, base::Duration every) {
        // The bound is inclusive, so with a 66.7 ms interval and 6200 ms the last step runs at
        // about 6200 ms; a failing step ends only this helper, not the test.
        while (time_.now() - state_->start <= until) {
            ASSERT_TRUE(frame_step(*state_, time_.now(), port_, link_.commands));
            time_.advance(every);
        }
    }
    void step_at(base::Duration at) {
        move_to(state_->start + at);
        ASSERT_TRUE(frame_step(*state_, time_.now(), port_, link_.commands));
    }
    // Time only goes forwards.
    void move_to(base::Instant t) {
        ASSERT_GE(t, time_.now());
        time_.sleep_until(t);
    }
    TurnResult command(SessionCommand c) {
        // Runs one session command at the current time, so its room commands and window events can
        // be read back with room_got and events_.
        return handle_command(*state_, c, time_.now(), port_, link_, callback_);
    }
    std::vector<ControlCommand> room_got() {
        std::vector<ControlCommand> all;
        while (auto c = room_commands_.try_recv()) all.push_back(std::move(*c));
        return all;
    }

    // The one clock of the source, the frame step and the loop.
    base::SimulatedClock time_;
    std::vector<std::string> calls_;
    std::vector<encode::EncoderSettings> configured_;
    RecordingPort port_;
    std::optional<ShareState> state_;
    ControlLink link_;
    base::Receiver<ControlCommand> room_commands_;
    base::Sender<ControlEvent> room_events_;
    base::Sender<SessionCommand> window_;
    SessionCommandReceiver commands_;
    std::vector<SessionEvent> events_;
    SessionCallback callback_ = [this](SessionEvent e) { events_.push_back(std::move(e)); };
};

}  // namespace client::share_loop_testing
