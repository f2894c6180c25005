#pragma once
// Measures the client's own CPU use and reads the machine's load.
#include <base/time.h>
#include <platform/sysinfo/system_info.h>

#include <cstdint>
#include <memory>
#include <optional>

namespace session_support {

class CpuMeter {
public:
    // The system's reader on the system's clock.
    CpuMeter();
    CpuMeter(std::unique_ptr<platform::sysinfo::SystemInfo> info, base::Clock& clock);

    // Our CPU use since the previous sample, in percent of one core (above
    // 100 on several cores).
    double sample();
    // The machine's CPU use since the previous call, in percent (0 to 100).
    double machine_load();

private:
    std::unique_ptr<platform::sysinfo::SystemInfo> info_;
    uint64_t last_cpu_ms_ = 0;
    base::Instant last_sample_;
    platform::sysinfo::ProcessId pid_;
    base::Clock* clock_;
};

// The machine's physical cores; none when they can't be counted.
std::optional<uint64_t> physical_cores();

}  // namespace session_support
