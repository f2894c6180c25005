#pragma once
// How long a call that may hang takes, with a way out when it does.
#include <chrono>
#include <functional>

namespace platform::audio::testing {

// Runs `call` on a thread of its own and returns how long it took. When it
// hasn't returned after `give_up`, `release` is called (it must make the
// call return: close the server it waits on, let a stopped server go on),
// and the time returned is at least `give_up`.
std::chrono::milliseconds time_call(const std::function<void()>& call, std::chrono::seconds give_up,
                                    const std::function<void()>& release);

}  // namespace platform::audio::testing
