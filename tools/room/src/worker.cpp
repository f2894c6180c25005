/*
 * Runs posted jobs in order on one named thread, ending once the channel yields no more jobs.
 */
#include "room/worker.h"

#include "base/thread.h"

namespace room {

Worker::Worker(std::string name) {
    auto [sender, receiver] = base::Channel<std::function<void()>>::unbounded();
    jobs_ = std::move(sender);
    thread_ = base::spawn_named(std::move(name), [jobs = std::move(receiver)]() mutable {
        for (;;) {
            auto job = jobs.recv();
            if (!job) return;
            (*job)();
        }
    });
}

Worker::~Worker() { finish(); }

void Worker::finish() {
    // Dropping the sender before the join lets recv come back empty.
    jobs_ = {};
    if (thread_.joinable()) thread_.join();
}

void Worker::post(std::function<void()> job) { (void)jobs_.send(std::move(job)); }

}  // namespace room
