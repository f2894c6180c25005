#include <dirent.h>
#include <sched.h>
#include <sys/resource.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <unordered_set>
#include <vector>

#include "platform/mmcss/mmcss.h"
#include "platform/priority/priority_class.h"

namespace platform::priority {
namespace {

std::vector<pid_t> threads_of_this_process() {
    std::vector<pid_t> threads;
    DIR* tasks = opendir("/proc/self/task");
    if (!tasks) return threads;
    while (dirent* entry = readdir(tasks)) {
        char* end = nullptr;
        const long tid = std::strtol(entry->d_name, &end, 10);
        if (end != entry->d_name && *end == '\0') threads.push_back(static_cast<pid_t>(tid));  // not "." or ".."
    }
    closedir(tasks);
    return threads;
}

// Leaving SCHED_IDLE counts as going from nice 20 to the thread's own nice
// value, which RLIMIT_NICE must allow; SCHED_BATCH needs nothing to leave.
int lowered_policy() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NICE, &limit) != 0) return SCHED_BATCH;
    errno = 0;
    const int nice = getpriority(PRIO_PROCESS, 0);
    if (errno != 0) return SCHED_BATCH;
    const rlim_t needed = static_cast<rlim_t>(20 - nice);
    return limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= needed ? SCHED_IDLE : SCHED_BATCH;
}

bool is_lowered(int policy) { return policy == SCHED_BATCH || policy == SCHED_IDLE; }

// Threads registered with the multimedia scheduling ("Audio": the sound
// capture and the media thread) keep the normal policy while the process is
// lowered, as their registration keeps them up on Windows.
std::unordered_set<pid_t> multimedia_threads() {
    std::unordered_set<pid_t> threads;
    for (const auto& registration : mmcss::registered_threads()) {
        threads.insert(static_cast<pid_t>(registration.thread_id));
    }
    return threads;
}

// A thread lowered just as it registered: its registration won.
void raise_if_registered_meanwhile(pid_t tid) {
    if (!multimedia_threads().contains(tid)) return;
    const sched_param param{};
    (void)sched_setscheduler(tid, SCHED_OTHER, &param);
}

std::expected<void, base::IoError> set_every_thread(PriorityClass priority_class) {
    const bool lowering = priority_class == PriorityClass::BelowNormal;
    const int target = lowering ? lowered_policy() : SCHED_OTHER;
    std::optional<int> first_error;
    // A thread started during a pass may have copied its starter's policy
    // after the pass went by: passes repeat until one finds nothing to move.
    for (int pass = 0; pass < 8; ++pass) {
        bool moved = false;
        const std::unordered_set<pid_t> kept_up = lowering ? multimedia_threads() : std::unordered_set<pid_t>{};
        for (pid_t tid : threads_of_this_process()) {
            if (kept_up.contains(tid)) continue;
            const int policy = sched_getscheduler(tid);
            if (policy < 0) continue;  // ended meanwhile
            const bool wanted = lowering ? policy == SCHED_OTHER : is_lowered(policy);
            if (!wanted) continue;
            const sched_param param{};
            if (sched_setscheduler(tid, target, &param) == 0) {
                moved = true;
                if (lowering) raise_if_registered_meanwhile(tid);
            } else if (errno != ESRCH && !first_error) {
                first_error = errno;
            }
        }
        if (!moved) break;
    }
    if (first_error) return std::unexpected(base::IoError::from_errno(*first_error));
    return {};
}

class LinuxProcess final : public CurrentProcess {
public:
    std::expected<void, base::IoError> set_priority_class(PriorityClass priority_class) override {
        return set_every_thread(priority_class);
    }
};

}  // namespace

std::shared_ptr<CurrentProcess> current_process() { return std::make_shared<LinuxProcess>(); }

}  // namespace platform::priority
