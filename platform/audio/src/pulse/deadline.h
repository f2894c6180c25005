#pragma once
// The one rule by which every wait on the sound server ends, for the
// blocking questions' loop and the stream's threaded loop alike.
#include <chrono>
#include <string>

#include "platform/audio/pulse.h"

namespace platform::audio::pulse {

// One step of an exchange (the connection's next state, the answer to a
// request, a stream's set-up or start) gets kServerWaitLimit, counted from
// the end of the loop's first round after the step began, which doesn't
// wait: libpulse sends a request from a deferred event, which a round runs
// before anything else, so the time starts once the request is on its way
// and a loop that waited to be run doesn't spend the server's time. Once
// the time is up the loop runs at most kLateRounds more rounds, none of
// which waits, to read what has already arrived (libpulse runs its timers
// before it reads, and an answer takes two reads: its header, then its
// body); then the step is given up, however much the server keeps sending.
class StepBound {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr int kLateRounds = 4;

    // A new step: its time starts after the next round.
    void restart() {
        started_ = false;
        late_rounds_ = 0;
    }

    // How long the loop's next round may wait for the server: nothing in the
    // step's first round and in the late ones.
    std::chrono::microseconds round_wait(Clock::time_point now) const {
        if (!started_ || now >= time_up_) return std::chrono::microseconds(0);
        return std::chrono::ceil<std::chrono::microseconds>(time_up_ - now);
    }

    // After a round that left the step unfinished: whether the loop may run
    // another; false once the step is to be given up.
    [[nodiscard]] bool after_round(Clock::time_point now) {
        if (!started_) {
            started_ = true;
            time_up_ = now + kServerWaitLimit;
            return true;
        }
        if (now < time_up_) return true;
        if (late_rounds_ == kLateRounds) return false;
        ++late_rounds_;
        return true;
    }

private:
    bool started_ = false;
    Clock::time_point time_up_{};
    int late_rounds_ = 0;
};

// A step given up: the server didn't answer in time.
inline Error timed_out() { return Error::no_answer(); }

}  // namespace platform::audio::pulse
