#pragma once
// The instant by which the server's next step of an exchange must come.
#include <chrono>
#include <cstdint>
#include <string>

#include "platform/audio/pulse.h"

namespace platform::audio::pulse {

using Deadline = std::chrono::steady_clock::time_point;

inline Deadline deadline_from_now() { return std::chrono::steady_clock::now() + kServerWaitLimit; }

// What is left of it, in microseconds; 0 once it has passed.
inline uint64_t usec_left(Deadline deadline) {
    auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - std::chrono::steady_clock::now());
    return left.count() > 0 ? static_cast<uint64_t>(left.count()) : 0;
}

inline std::string timeout_text() { return std::string(kServerTimeoutText); }

// Whether a failure is the server not answering in time.
inline bool timed_out(const std::string& error) { return error == kServerTimeoutText; }

}  // namespace platform::audio::pulse
