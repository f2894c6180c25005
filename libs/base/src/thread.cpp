#include "base/thread.h"

#include <pthread.h>

#include "base/invariant.h"

namespace base {

void run_guarded(const std::function<void()>& body) {
    try {
        body();
    } catch (const BrokenInvariant&) {
        // Already written to standard error; the thread just ends.
    }
}

void set_thread_name(const std::string& name) {
    pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
}

std::thread spawn_named(std::string name, std::function<void()> body) {
    return std::thread([name = std::move(name), body = std::move(body)] {
        set_thread_name(name);
        run_guarded(body);
    });
}

}  // namespace base
