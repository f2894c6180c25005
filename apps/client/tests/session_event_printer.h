/*
 * Prints a SessionEvent for gtest when an expectation fails: each kind by name, Audio with its
 * device (none when absent), room audio, on and missing flags, and Ended with its reason.
 */
#pragma once
// Session events as a failing expectation shows them.
#include <ostream>
#include <variant>

#include "client/session_messages.h"

namespace client {

// Each if constexpr branch compiles only for its own alternative, and an alternative not listed
// here prints nothing.
inline void PrintTo(const SessionEvent& event, std::ostream* out) {
    std::visit(
        [out](const auto& e) {
            using T = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<T, SessionEvent::Pairing>) *out << "Pairing";
            if constexpr (std::is_same_v<T, SessionEvent::Paired>) *out << "Paired";
            if constexpr (std::is_same_v<T, SessionEvent::Sharing>) *out << "Sharing";
            if constexpr (std::is_same_v<T, SessionEvent::Paused>) *out << "Paused";
            if constexpr (std::is_same_v<T, SessionEvent::Audio>) {
                *out << "Audio{device " << e.status.device.value_or("none") << ", room " << e.status.room_audio
                     << ", on " << e.status.on << ", missing " << e.status.device_missing << "}";
            }
            if constexpr (std::is_same_v<T, SessionEvent::Ended>) *out << "Ended(" << e.reason << ")";
        },
        event.kind);
}

}  // namespace client
