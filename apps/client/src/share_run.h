#pragma once
// The share once the "media" thread runs: the sound's start, the rest of the
// loop's state, and the loop itself, which runs a turn, waits through the
// media port until the turn wants the next one, and hands the turn the
// events of the wait. Everything reads the time on the state's clock.
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/control_link.h"
#include "client/options.h"
#include "client/session_error.h"
#include "client/session_messages.h"
#include "client/share_loop.h"
#include "media_port.h"
#include "platform/sysinfo/system_info.h"
#include "share_state.h"

namespace client {

// The window's first "Sharing", and what the share reports after it, held
// until the loop has had its first turn: that turn grabs the first picture
// and makes the encoder, which on a busy machine takes seconds during which
// no command is read. A window told "Sharing" only then can be closed and
// still have its Stop read in time. The events keep their order.
class HeldEvents {
public:
    explicit HeldEvents(SessionCallback window) : window_(std::move(window)) {}
    HeldEvents(const HeldEvents&) = delete;
    HeldEvents& operator=(const HeldEvents&) = delete;

    // Passes events on, or holds them until release.
    SessionCallback callback();
    // An event of kind T, passed on, or made where it is held (not made
    // and then moved there) until release.
    template <base::KindOf<SessionEvent> T>
    void pass(T&& kind) {
        if (released_) {
            window_(SessionEvent(std::forward<T>(kind)));
        } else {
            held_.emplace_back(std::forward<T>(kind));
        }
    }
    // Passes on what was held, in order; from now on events go straight on.
    void release();

private:
    SessionCallback window_;
    std::vector<SessionEvent> held_;
    bool released_ = false;
};

// What stays fixed for the share: from the options, the effective video
// mode, the negotiated codec and the physical cores (at least 1).
ShareSettings share_settings(const Options& options, adapt::VideoMode mode, base::VideoCodec codec, uint64_t cores);
// The video modes at the start, optimize-for-video as the options say.
adapt::VideoModes start_modes(const Options& options, adapt::VideoMode mode);

// Sound at the start of the share, as the options ask: the description of
// the sound now sent, none when it is off. The window gets one Audio event.
[[nodiscard]] std::expected<std::optional<std::string>, SessionError> start_sound(
    const Options& options, bool tone, const std::optional<std::string>& device_choice, MediaPort& media,
    ControlLink& control, const SessionCallback& callback);

// Where the CPU meters read this process's and the machine's CPU use.
using SystemInfoMaker = std::function<std::unique_ptr<platform::sysinfo::SystemInfo>()>;

// The loop's state once made: the optimize and video mode lines, the first
// encode size for a room view that came before the answer, the two CPU
// meters, the session deadline and the capture rate.
void prepare_share(ShareState& s, const Options& options, const SystemInfoMaker& system_info);

// The loop, from its first turn to its end. `held`, when given, is released
// once the first turn is over, however it ended.
SessionResult run_share(ShareState& s, MediaPort& media, ControlLink& control, SessionCommandReceiver& commands,
                        const SessionCallback& callback, HeldEvents* held = nullptr);

// What the share loop has made by the time media is connected.
struct ConnectedShare {
    ShareSettings settings;
    adapt::VideoModes modes;
    std::optional<std::string> device_choice;
    std::optional<media::Size> room_view;
    adapt::VideoTrack::EncoderMaker make_encoder;
    SystemInfoMaker system_info;
};

// The share once media is connected: the window's "Sharing", the sound's
// start, the loop's state and the loop. From "Sharing" on the window's
// events are held until the loop's first turn is over. The capture source
// goes into the loop's state and is handed back in `source` when the loop
// ends, for the caller to release last.
SessionResult share_connected(const Options& options, ConnectedShare connected,
                              std::optional<convert::VideoSource>& source, base::Clock& clock, MediaPort& media,
                              ControlLink& control, SessionCommandReceiver& commands,
                              const SessionCallback& callback);

}  // namespace client
