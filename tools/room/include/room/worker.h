#pragma once
// One thread that runs jobs in order, so that the room's receivers can wait
// for a browser or a child process without blocking the room's executor.
#include <functional>
#include "base/thread.h"

#include "base/channel.h"

namespace room {

class Worker {
public:
    explicit Worker(std::string name);
    // Runs the jobs already queued, then ends the thread.
    ~Worker();
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    void post(std::function<void()> job);
    // Runs the jobs already queued and ends the thread; later posts are dropped.
    void finish();

private:
    base::Sender<std::function<void()>> jobs_;
    base::Thread thread_;
};

}  // namespace room
