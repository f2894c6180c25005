/*
 * Reads system information from the kernel under configurable roots. Process CPU time comes from
 * the process's CPU clock. Machine load is the difference between the last two snapshots of
 * /proc/stat's aggregate line that refresh_cpu keeps. The core count is the number of distinct
 * (package, core) pairs under the CPU topology directory. A refresh that cannot read /proc/stat
 * leaves both snapshots as they were.
 */
#include <dirent.h>
#include <unistd.h>
#include <time.h>

#include <cctype>
#include <fstream>
#include <set>
#include <sstream>
#include <utility>

#include "platform/sysinfo/system_info.h"

namespace platform::sysinfo {
namespace {

struct CpuTimes {
    uint64_t busy = 0;
    uint64_t total = 0;
};

// The aggregate "cpu" line of /proc/stat: idle and iowait are idle time;
// guest time is already inside user and nice.
std::optional<CpuTimes> read_cpu_times(const std::string& path) {
    std::ifstream in(path);
    std::string label;
    if (!(in >> label) || label != "cpu") return std::nullopt;
    // Only the first eight columns are summed, stopping before the guest columns; any column a
    // short line lacks stays 0.
    uint64_t fields[8] = {};
    for (auto& f : fields) {
        if (!(in >> f)) break;
    }
    // Columns 3 and 4 are idle and iowait. Example: 300 0 150 900 100 0 50 0 gives a total of
    // 1500, idle 1000, busy 500.
    const uint64_t idle = fields[3] + fields[4];
    uint64_t total = 0;
    for (auto f : fields) total += f;
    return CpuTimes{total - idle, total};
}

std::optional<uint64_t> read_number(const std::string& path) {
    std::ifstream in(path);
    uint64_t value = 0;
    if (!(in >> value)) return std::nullopt;
    return value;
}

class LinuxSystemInfo final : public SystemInfo {
public:
    LinuxSystemInfo(std::string proc_root, std::string sys_root)
        : proc_root_(std::move(proc_root)), sys_root_(std::move(sys_root)) {}

    std::optional<uint64_t> process_cpu_time_ms(ProcessId pid) override {
        clockid_t clock;
        if (clock_getcpuclockid(static_cast<pid_t>(pid), &clock) != 0) return std::nullopt;
        timespec ts{};
        if (clock_gettime(clock, &ts) != 0) return std::nullopt;
        // Whole milliseconds, rounded down: 2 s and 999999999 ns give 2999.
        return static_cast<uint64_t>(ts.tv_sec) * 1000 + static_cast<uint64_t>(ts.tv_nsec) / 1'000'000;
    }

    void refresh_cpu() override {
        auto now = read_cpu_times(proc_root_ + "/stat");
        if (!now) return;
        // Shifting keeps exactly the two latest readings; after the first successful refresh
        // previous_ is still empty, so usage stays 0 until a second one.
        previous_ = current_;
        current_ = now;
    }

    double global_cpu_usage() const override {
        if (!previous_ || !current_) return 0.0;
        // Counters that did not advance give 0 rather than a division by zero. Example: from
        // (total 1000, busy 200) to (1500, 500), 300 busy of 500 gives 60.
        if (current_->total <= previous_->total) return 0.0;
        const double total = static_cast<double>(current_->total - previous_->total);
        const double busy = current_->busy >= previous_->busy
                                ? static_cast<double>(current_->busy - previous_->busy)
                                : 0.0;
        return std::min(100.0, busy * 100.0 / total);
    }

    std::optional<uint64_t> physical_core_count() const override {
        const std::string cpus = sys_root_ + "/devices/system/cpu";
        DIR* dir = opendir(cpus.c_str());
        if (!dir) return std::nullopt;
        // The set keeps each (package, core) pair once, so hardware threads sharing a core count
        // as one core.
        std::set<std::pair<uint64_t, uint64_t>> cores;  // (package, core)
        while (dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            // Only entries named cpu followed by a digit are CPUs; siblings such as cpufreq are
            // skipped.
            if (name.size() < 4 || name.compare(0, 3, "cpu") != 0 ||
                !std::isdigit(static_cast<unsigned char>(name[3]))) {
                continue;
            }
            const std::string topology = cpus + "/" + name + "/topology";
            auto package = read_number(topology + "/physical_package_id");
            auto core = read_number(topology + "/core_id");
            if (package && core) cores.emplace(*package, *core);  // offline CPUs have none
        }
        closedir(dir);
        // No readable topology at all gives none rather than 0.
        if (cores.empty()) return std::nullopt;
        return cores.size();
    }

private:
    std::string proc_root_;
    std::string sys_root_;
    std::optional<CpuTimes> previous_;
    std::optional<CpuTimes> current_;
};

}  // namespace

ProcessId current_process_id() { return static_cast<ProcessId>(::getpid()); }

std::unique_ptr<SystemInfo> linux_system_info(std::string proc_root, std::string sys_root) {
    return std::make_unique<LinuxSystemInfo>(std::move(proc_root), std::move(sys_root));
}

}  // namespace platform::sysinfo
