#pragma once
// What the session and the "control" thread say to each other.
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>

#include "base/tagged_union.h"
#include "base/video_codec.h"
#include "base/socket_address.h"
#include "client/room_end.h"
#include "protocol/message.h"

namespace client {

// Session to control thread; each becomes one room message.
struct ControlCommand : base::TaggedUnion<ControlCommand> {
    struct Offer {
        std::string sdp;
        friend bool operator==(const Offer&, const Offer&) = default;
    };
    struct State {
        protocol::SharingState state = protocol::SharingState::Sharing;
        friend bool operator==(const State&, const State&) = default;
    };
    struct Region {
        uint32_t x = 0;
        uint32_t y = 0;
        uint32_t width = 0;
        uint32_t height = 0;
        friend bool operator==(const Region&, const Region&) = default;
    };
    // No region: the video box is gone.
    struct VideoRegion {
        std::optional<Region> region;
        friend bool operator==(const VideoRegion&, const VideoRegion&) = default;
    };
    struct Audio {
        bool on = false;
        friend bool operator==(const Audio&, const Audio&) = default;
    };
    // Bye, then the connection is closed.
    struct Close {
        friend bool operator==(const Close&, const Close&) = default;
    };

    using Kind = std::variant<Offer, State, VideoRegion, Audio, Close>;
    Kind kind;

    template <base::KindOf<ControlCommand> T>
    ControlCommand(T&& value) : kind(std::forward<T>(value)) {}

    friend bool operator==(const ControlCommand&, const ControlCommand&) = default;
};

// The room message a command (other than Close) becomes.
protocol::Message room_message(const ControlCommand& command);

// Control thread to session.
struct ControlEvent : base::TaggedUnion<ControlEvent> {
    struct Paired {
        base::SocketAddress room;  // the address the control connection reached
        base::VideoCodec codec = base::VideoCodec::Vp8;
        uint32_t video_tracks = 1;
        bool audio = false;
        friend bool operator==(const Paired&, const Paired&) = default;
    };
    struct Answer {
        std::string sdp;
        friend bool operator==(const Answer&, const Answer&) = default;
    };
    struct View {
        uint32_t width = 0;
        uint32_t height = 0;
        friend bool operator==(const View&, const View&) = default;
    };
    // Always the last event.
    struct Ended {
        RoomEnd end;
        friend bool operator==(const Ended&, const Ended&) = default;
    };

    using Kind = std::variant<Paired, Answer, View, Ended>;
    Kind kind;

    template <base::KindOf<ControlEvent> T>
    ControlEvent(T&& value) : kind(std::forward<T>(value)) {}

    friend bool operator==(const ControlEvent&, const ControlEvent&) = default;
};

// Paired(127.0.0.1:47800, Vp8, 1, false), Answer("v=0..."), View(1920, 1080), Ended("stopped").
std::string debug_string(const ControlEvent& event);

}  // namespace client
