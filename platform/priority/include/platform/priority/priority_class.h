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

// Over the scheduler's per-thread settings: the class is applied to every
// thread the process has.
std::shared_ptr<CurrentProcess> current_process();

}  // namespace platform::priority
