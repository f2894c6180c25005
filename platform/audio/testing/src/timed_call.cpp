/*
 * Times one call run on a thread of its own, from just before the thread starts to the moment the
 * call returns. If the call has not returned within give_up, release is run once so that the call
 * can end.
 */
#include "platform/audio/testing/timed_call.h"

#include <future>
#include <thread>

namespace platform::audio::testing {

std::chrono::milliseconds time_call(const std::function<void()>& call, std::chrono::seconds give_up,
                                    const std::function<void()>& release) {
    const auto start = std::chrono::steady_clock::now();
    std::promise<std::chrono::steady_clock::time_point> finished;
    auto done = finished.get_future();
    std::thread runner([&] {
        call();
        finished.set_value(std::chrono::steady_clock::now());
    });
    // Release runs only after a timeout, and done.get() then blocks until the call returns. A call
    // that release cannot end therefore hangs here.
    if (done.wait_for(give_up) != std::future_status::ready) release();
    const auto end = done.get();
    runner.join();
    return std::chrono::duration_cast<std::chrono::milliseconds>(end - start);
}

}  // namespace platform::audio::testing
