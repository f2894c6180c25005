/*
 * Turns the change in the process's CPU time over the change in clock time between two calls into
 * percent of one core, and reads the machine's load after refreshing the reader. The constructor's
 * throwaway sample and refresh make both figures start at construction.
 */
#include "session-support/cpu_meter.h"

#include <algorithm>

namespace session_support {

CpuMeter::CpuMeter() : CpuMeter(platform::sysinfo::linux_system_info(), base::system_clock()) {}

CpuMeter::CpuMeter(std::unique_ptr<platform::sysinfo::SystemInfo> info, base::Clock& clock)
    : info_(std::move(info)), pid_(platform::sysinfo::current_process_id()), clock_(&clock) {
    last_sample_ = clock_->now();
    // Both figures measure from now on, not from the process's start.
    (void)sample();
    info_->refresh_cpu();
}

double CpuMeter::sample() {
    const uint64_t cpu_ms = info_->process_cpu_time_ms(pid_).value_or(0);
    const base::Instant now = clock_->now();
    // A clock that stood still or went back counts as 0 s, and a CPU time that fell counts as 0
    // ms, so the result never goes negative.
    const double elapsed = now > last_sample_ ? base::seconds(now - last_sample_) : 0.0;
    const uint64_t used_ms = cpu_ms >= last_cpu_ms_ ? cpu_ms - last_cpu_ms_ : 0;
    // Milliseconds per second divided by 10 is percent of one core.
    const double result = static_cast<double>(used_ms) / std::max(elapsed, 1e-9) / 10.0;
    last_cpu_ms_ = cpu_ms;
    last_sample_ = now;
    return result;
}

double CpuMeter::machine_load() {
    info_->refresh_cpu();
    return info_->global_cpu_usage();
}

std::optional<uint64_t> physical_cores() {
    return platform::sysinfo::linux_system_info()->physical_core_count();
}

}  // namespace session_support
