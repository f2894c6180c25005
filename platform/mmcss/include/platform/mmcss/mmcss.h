#pragma once
// Registering a thread with the system's multimedia scheduling under a task
// name ("Audio"), as AvSetMmThreadCharacteristicsW does: the calling thread is
// registered, a handle comes back, and the task index is filled in.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/hresult.h"

namespace platform::mmcss {

// What the registration gives back; it stays valid until the thread ends.
struct TaskHandle {
    std::uint64_t value = 0;
    friend bool operator==(const TaskHandle&, const TaskHandle&) = default;
};

class MultimediaScheduler {
public:
    virtual ~MultimediaScheduler() = default;
    // Registers the calling thread. `task_index` is 0 for a new task and is
    // set to the task's index.
    virtual WinResult<TaskHandle> av_set_mm_thread_characteristics(std::u16string_view task_name,
                                                                   std::uint32_t& task_index) = 0;
};

// Linux has no such service: the stand-in records each request in a
// registry of the process's own and keeps the registered thread at the
// normal scheduling policy (SCHED_OTHER) while the process's priority class
// is lowered (platform/priority passes registered threads over, and a
// thread that registers while lowered is raised again), for as long as the
// registration lasts: until the thread ends. The one instance of the process.
std::shared_ptr<MultimediaScheduler> system_scheduler();

// One registration the stand-in recorded, of a thread that still runs.
struct ThreadRegistration {
    std::uint64_t thread_id = 0;  // the system's id of the registered thread
    std::u16string task_name;
    std::uint32_t task_index = 0;
    TaskHandle handle;
};

// The registrations of the process's running threads, oldest first.
std::vector<ThreadRegistration> registered_threads();

}  // namespace platform::mmcss
