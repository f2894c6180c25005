#pragma once
// The processor time a process of ours has used so far (user and system), in
// the kernel's ticks' resolution; zero when it can't be read.
#include <sys/types.h>

#include <chrono>

namespace platform::dxgi::testing {

std::chrono::microseconds process_cpu_time(pid_t pid);

}  // namespace platform::dxgi::testing
