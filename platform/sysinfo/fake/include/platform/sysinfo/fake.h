#pragma once
// A system-information reader that answers the scripted readings, which a
// test changes between calls, and counts the refreshes.
#include <memory>
#include <optional>

#include "platform/sysinfo/system_info.h"

namespace platform::sysinfo::fake {

struct Readings {
    // Every process's CPU time; none: no such process.
    std::optional<uint64_t> cpu_ms = 0;
    double machine = 0;
    std::optional<uint64_t> cores = 4;
    int cpu_refreshes = 0;
};

std::unique_ptr<SystemInfo> make_system_info(std::shared_ptr<Readings> readings);

}  // namespace platform::sysinfo::fake
