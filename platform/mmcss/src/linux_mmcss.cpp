#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <string>

#include "platform/mmcss/mmcss.h"

namespace platform::mmcss {
namespace {

bool thread_runs(std::uint64_t thread_id) {
    struct stat info;
    return ::stat(("/proc/self/task/" + std::to_string(thread_id)).c_str(), &info) == 0;
}

class Registry {
public:
    TaskHandle add(std::u16string_view task_name, std::uint32_t& task_index) {
        std::lock_guard lock(mutex_);
        forget_ended_threads();
        if (task_index == 0) task_index = ++last_index_;
        const TaskHandle handle{++last_handle_};
        entries_.push_back({static_cast<std::uint64_t>(::gettid()), std::u16string(task_name), task_index, handle});
        return handle;
    }

    void forget(std::uint64_t thread_id) {
        std::lock_guard lock(mutex_);
        std::erase_if(entries_, [&](const ThreadRegistration& r) { return r.thread_id == thread_id; });
    }

    std::vector<ThreadRegistration> running() {
        std::lock_guard lock(mutex_);
        forget_ended_threads();
        return entries_;
    }

private:
    // A registration ends with its thread. Threads that registered forget
    // themselves as they exit (their task entry can outlive a join for a
    // moment); the check also covers any that could not.
    void forget_ended_threads() {
        std::erase_if(entries_, [](const ThreadRegistration& r) { return !thread_runs(r.thread_id); });
    }

    std::mutex mutex_;
    std::vector<ThreadRegistration> entries_;
    std::uint32_t last_index_ = 0;
    std::uint64_t last_handle_ = 0;
};

// Stands for the system's service: one per process, never destroyed (threads
// may still register while the process exits).
Registry& registry() {
    static Registry* const instance = new Registry;
    return *instance;
}

// Forgets the calling thread's registrations when it exits.
struct ForgetAtThreadExit {
    std::uint64_t thread_id = 0;
    ~ForgetAtThreadExit() {
        if (thread_id != 0) registry().forget(thread_id);
    }
};

class StandIn final : public MultimediaScheduler {
public:
    WinResult<TaskHandle> av_set_mm_thread_characteristics(std::u16string_view task_name,
                                                           std::uint32_t& task_index) override {
        if (task_name.empty()) return fail(hresult::kInvalidArg, "no task name");
        static thread_local ForgetAtThreadExit forget_at_exit;
        forget_at_exit.thread_id = static_cast<std::uint64_t>(::gettid());
        const TaskHandle handle = registry().add(task_name, task_index);
        keep_up();
        return handle;
    }

private:
    // A thread of a lowered process (started while it was lowered, or
    // lowered before it registered) comes back to the normal policy. Done
    // after the registry has the thread: a lowering that runs meanwhile
    // looks at the registry again after each thread it moved, so that one
    // of the two puts the thread back. The raise
    // can only fail when the nice limit forbids leaving SCHED_IDLE, which
    // the lowering never chooses then; the thread then stays as it is.
    static void keep_up() {
        const int policy = ::sched_getscheduler(0);
        if (policy != SCHED_BATCH && policy != SCHED_IDLE) return;
        const sched_param param{};
        (void)::sched_setscheduler(0, SCHED_OTHER, &param);
    }
};

}  // namespace

std::shared_ptr<MultimediaScheduler> system_scheduler() {
    static std::shared_ptr<MultimediaScheduler>* const instance =
        new std::shared_ptr<MultimediaScheduler>(std::make_shared<StandIn>());
    return *instance;
}

std::vector<ThreadRegistration> registered_threads() { return registry().running(); }

}  // namespace platform::mmcss
