#pragma once
// The process's scheduling priority, as one class for the whole process.
// Linux keeps a nice value per thread, so a class is applied to every thread
// the process has at that moment; threads started later inherit the value of
// the thread that starts them.
#include <base/io_error.h>

#include <expected>

namespace platform::priority {

enum class PriorityClass { Normal, BelowNormal };

// The nice value a class stands for.
int nice_value(PriorityClass priority_class);

// Sets every thread of this process to the class's nice value. Tries every
// thread and reports the first failure (raising the priority back needs
// CAP_SYS_NICE or a nice limit that allows it).
std::expected<void, base::IoError> set_priority_class(PriorityClass priority_class);

}  // namespace platform::priority
