#pragma once
// The two vocabularies between the window and a sharing session: commands
// in over a channel, events out through a callback.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "base/channel.h"
#include "base/tagged_union.h"

namespace client {

// Window to session, over an unbounded channel that the session only polls.
struct SessionCommand : base::TaggedUnion<SessionCommand> {
    struct Pause {
        friend bool operator==(const Pause&, const Pause&) = default;
    };
    struct Resume {
        friend bool operator==(const Resume&, const Resume&) = default;
    };
    struct Stop {
        friend bool operator==(const Stop&, const Stop&) = default;
    };
    struct SetAudio {
        bool on = false;
        friend bool operator==(const SetAudio&, const SetAudio&) = default;
    };
    struct ToggleAudio {
        friend bool operator==(const ToggleAudio&, const ToggleAudio&) = default;
    };
    // No device: the system's default playback device (never "sound off").
    struct SetAudioDevice {
        std::optional<std::string> device;
        friend bool operator==(const SetAudioDevice&, const SetAudioDevice&) = default;
    };
    struct SetOptimizeVideo {
        bool on = false;
        friend bool operator==(const SetOptimizeVideo&, const SetOptimizeVideo&) = default;
    };
    struct ToggleOptimizeVideo {
        friend bool operator==(const ToggleOptimizeVideo&, const ToggleOptimizeVideo&) = default;
    };

    using Kind = std::variant<Pause, Resume, Stop, SetAudio, ToggleAudio, SetAudioDevice, SetOptimizeVideo,
                              ToggleOptimizeVideo>;
    Kind kind;

    template <base::KindOf<SessionCommand> T>
    SessionCommand(T&& value) : kind(std::forward<T>(value)) {}

    friend bool operator==(const SessionCommand&, const SessionCommand&) = default;
};

// The payload of the Audio event.
struct AudioStatus {
    std::optional<std::string> device;  // what is captured; none while the sound is off
    bool room_audio = false;            // the room plays sound
    bool on = false;                    // exactly when device is present
    bool device_missing = false;        // the device went away; waiting for it
    friend bool operator==(const AudioStatus&, const AudioStatus&) = default;
};

AudioStatus audio_status(bool room_audio, std::optional<std::string_view> device, bool device_missing);

// Session to window, through the callback, on the "share" thread.
struct SessionEvent : base::TaggedUnion<SessionEvent> {
    struct Pairing {
        friend bool operator==(const Pairing&, const Pairing&) = default;
    };
    struct Paired {
        friend bool operator==(const Paired&, const Paired&) = default;
    };
    struct Sharing {
        friend bool operator==(const Sharing&, const Sharing&) = default;
    };
    struct Paused {
        friend bool operator==(const Paused&, const Paused&) = default;
    };
    struct Audio {
        AudioStatus status;
        friend bool operator==(const Audio&, const Audio&) = default;
    };
    // Raised by the "share" thread itself, never by the session.
    struct Ended {
        std::string reason;
        friend bool operator==(const Ended&, const Ended&) = default;
    };

    using Kind = std::variant<Pairing, Paired, Sharing, Paused, Audio, Ended>;
    Kind kind;

    template <base::KindOf<SessionEvent> T>
    SessionEvent(T&& value) : kind(std::forward<T>(value)) {}

    friend bool operator==(const SessionEvent&, const SessionEvent&) = default;
};

using SessionCommandSender = base::Sender<SessionCommand>;
using SessionCommandReceiver = base::Receiver<SessionCommand>;
// Called by shared reference, synchronously on the "share" thread.
using SessionCallback = std::function<void(SessionEvent)>;

}  // namespace client
