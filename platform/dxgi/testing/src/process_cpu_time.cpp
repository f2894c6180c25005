#include "process_cpu_time.h"

#include <unistd.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

namespace platform::dxgi::testing {

std::chrono::microseconds process_cpu_time(pid_t pid) {
    if (pid <= 0) return {};
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // The fields after the command's name, which ends at the last ')':
    // state is the 3rd field, utime and stime the 14th and 15th.
    const size_t name_end = stat.rfind(')');
    if (name_end == std::string::npos) return {};
    std::istringstream fields(stat.substr(name_end + 1));
    std::string skip;
    for (int field = 3; field < 14; ++field) fields >> skip;
    unsigned long long user = 0, system = 0;
    if (!(fields >> user >> system)) return {};
    const long ticks = sysconf(_SC_CLK_TCK);
    return std::chrono::microseconds((user + system) * 1000000ull / static_cast<unsigned long long>(ticks));
}

}  // namespace platform::dxgi::testing
