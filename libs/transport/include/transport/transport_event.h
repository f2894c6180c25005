#pragma once
// What the media session reports while it runs.
#include <cstddef>
#include <string>

namespace transport {

struct TransportEvent {
    enum class Kind { Connected, KeyframeRequest, Disconnected };
    Kind kind = Kind::Connected;
    size_t track = 0;  // KeyframeRequest only: 0 the main picture, 1 the video track

    static TransportEvent connected() { return {Kind::Connected, 0}; }
    static TransportEvent keyframe_request(size_t track) { return {Kind::KeyframeRequest, track}; }
    static TransportEvent disconnected() { return {Kind::Disconnected, 0}; }
    friend bool operator==(const TransportEvent&, const TransportEvent&) = default;
};

// "Connected", "KeyframeRequest(1)", "Disconnected".
std::string debug_string(const TransportEvent& event);

}  // namespace transport
