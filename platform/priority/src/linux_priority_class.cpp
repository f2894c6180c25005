#include "platform/priority/priority_class.h"

#include <dirent.h>
#include <sys/resource.h>

#include <cerrno>
#include <cstdlib>
#include <optional>

namespace platform::priority {

namespace {

int nice_value(PriorityClass priority_class) {
    // A mild step down: other programs (the video player among them) get the
    // CPU first when it is short, and we still run when it is not.
    return priority_class == PriorityClass::BelowNormal ? 5 : 0;
}

std::expected<void, base::IoError> set_every_thread(PriorityClass priority_class) {
    DIR* tasks = opendir("/proc/self/task");
    if (!tasks) return std::unexpected(base::IoError::from_errno(errno));
    const int nice = nice_value(priority_class);
    std::optional<int> first_error;
    while (dirent* entry = readdir(tasks)) {
        char* end = nullptr;
        const long tid = std::strtol(entry->d_name, &end, 10);
        if (end == entry->d_name || *end != '\0') continue;  // "." and ".."
        if (setpriority(PRIO_PROCESS, static_cast<id_t>(tid), nice) != 0) {
            // A thread that ended meanwhile is no failure.
            if (errno != ESRCH && !first_error) first_error = errno;
        }
    }
    closedir(tasks);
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
