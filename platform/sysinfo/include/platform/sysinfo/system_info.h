#pragma once
// The system-information reader: a process's accumulated CPU time, the
// machine's CPU load between two refreshes, and the physical core count.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace platform::sysinfo {

// A process as the system numbers it.
using ProcessId = std::uint32_t;

// This process's id (GetCurrentProcessId).
ProcessId current_process_id();

class SystemInfo {
public:
    virtual ~SystemInfo() = default;

    // The CPU time the process has used so far, in milliseconds; none when
    // there is no such process.
    virtual std::optional<uint64_t> process_cpu_time_ms(ProcessId pid) = 0;
    // Takes a new reading of the machine's CPU counters.
    virtual void refresh_cpu() = 0;
    // Machine-wide CPU use between the last two refreshes, in percent of the
    // whole machine (0 to 100); 0 before two readings.
    virtual double global_cpu_usage() const = 0;
    // Distinct physical cores; none when the topology can't be read.
    virtual std::optional<uint64_t> physical_core_count() const = 0;
};

// Over the kernel: CPU clocks of processes, /proc/stat and the CPU topology
// under /sys. The roots can point at a copy for tests.
std::unique_ptr<SystemInfo> linux_system_info(std::string proc_root = "/proc",
                                              std::string sys_root = "/sys");

}  // namespace platform::sysinfo
