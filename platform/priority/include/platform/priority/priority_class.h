#pragma once
// The process's scheduling priority as one class for the whole process, set
// the way SetPriorityClass sets it on the current process.
#include <base/io_error.h>

#include <expected>
#include <memory>

namespace platform::priority {

enum class PriorityClass { Normal, BelowNormal };

class CurrentProcess {
public:
    virtual ~CurrentProcess() = default;
    virtual std::expected<void, base::IoError> set_priority_class(PriorityClass priority_class) = 0;
};

// Over the scheduler's per-thread policies, so that an ordinary user can
// both lower and restore: below normal moves every thread of the process
// from SCHED_OTHER to SCHED_IDLE when the nice limit (RLIMIT_NICE) lets it
// come back, else to SCHED_BATCH; normal moves them back to SCHED_OTHER.
// The nice values stay as they are (raising one back needs privilege), and
// threads in other policies (real-time ones) are left alone. Threads started
// later inherit the policy of the thread that starts them. Threads registered
// with the multimedia scheduling (platform/mmcss) are not lowered.
std::shared_ptr<CurrentProcess> current_process();

}  // namespace platform::priority
