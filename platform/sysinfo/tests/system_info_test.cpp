#include "platform/sysinfo/system_info.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <time.h>

namespace platform::sysinfo {
namespace {

namespace fs = std::filesystem;

class FakeRoot : public testing::Test {
protected:
    void SetUp() override {
        root_ = fs::path(testing::TempDir()) /
                ("sysinfo-" + std::to_string(getpid()) + "-" +
                 testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(root_ / "proc");
    }
    void TearDown() override { fs::remove_all(root_); }

    void write(const fs::path& relative, const std::string& text) {
        fs::create_directories((root_ / relative).parent_path());
        std::ofstream(root_ / relative) << text;
    }
    void add_cpu(int index, int package, int core) {
        const fs::path topo = fs::path("sys/devices/system/cpu") / ("cpu" + std::to_string(index)) / "topology";
        write(topo / "physical_package_id", std::to_string(package) + "\n");
        write(topo / "core_id", std::to_string(core) + "\n");
    }
    std::unique_ptr<SystemInfo> info() {
        return linux_system_info((root_ / "proc").string(), (root_ / "sys").string());
    }

    fs::path root_;
};

TEST_F(FakeRoot, MachineLoadBetweenTwoReadings) {
    auto reader = info();
    write("proc/stat", "cpu  100 0 100 800 0 0 0 0 0 0\ncpu0 1 2 3 4\n");
    reader->refresh_cpu();
    EXPECT_EQ(reader->global_cpu_usage(), 0.0);  // one reading only
    // +300 busy (user, system, irq), +100 idle, +100 iowait: 60 %.
    write("proc/stat", "cpu  300 0 150 900 100 0 50 0 0 0\n");
    reader->refresh_cpu();
    EXPECT_DOUBLE_EQ(reader->global_cpu_usage(), 60.0);
    // Counters that did not move give 0, not a division by zero.
    reader->refresh_cpu();
    EXPECT_EQ(reader->global_cpu_usage(), 0.0);
}

TEST_F(FakeRoot, PhysicalCoresCountPackagesAndCoresOnce) {
    // Two packages, two cores each, two hardware threads per core, plus an
    // offline CPU without topology and a directory that is no CPU.
    int index = 0;
    for (int package = 0; package < 2; ++package)
        for (int core = 0; core < 2; ++core)
            for (int thread = 0; thread < 2; ++thread) add_cpu(index++, package, core);
    fs::create_directories(root_ / "sys/devices/system/cpu/cpu99");
    fs::create_directories(root_ / "sys/devices/system/cpu/cpufreq");
    EXPECT_EQ(info()->physical_core_count(), 4u);
}

TEST_F(FakeRoot, NoTopologyIsNoCount) {
    EXPECT_EQ(info()->physical_core_count(), std::nullopt);
}

uint64_t thread_cpu_ns() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return uint64_t(ts.tv_sec) * 1'000'000'000 + uint64_t(ts.tv_nsec);
}

TEST(LinuxSystemInfo, OwnCpuTimeGrowsWithWork) {
    auto reader = linux_system_info();
    const auto before = reader->process_cpu_time_ms(getpid());
    ASSERT_TRUE(before);
    // Burn 50 ms of this thread's CPU time, however busy the machine is.
    const uint64_t start = thread_cpu_ns();
    std::atomic<uint64_t> sink{0};
    while (thread_cpu_ns() - start < 50'000'000) sink += 1;
    const auto after = reader->process_cpu_time_ms(getpid());
    ASSERT_TRUE(after);
    EXPECT_GE(*after - *before, 49u);  // whole milliseconds, rounded down
}

TEST(LinuxSystemInfo, RealMachineFigures) {
    auto reader = linux_system_info();
    EXPECT_GE(reader->physical_core_count().value_or(1), 1u);
    reader->refresh_cpu();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    reader->refresh_cpu();
    const double load = reader->global_cpu_usage();
    EXPECT_GE(load, 0.0);
    EXPECT_LE(load, 100.0);
}

TEST(LinuxSystemInfo, MissingProcessHasNoCpuTime) {
    // Process ids never reach this value on Linux (pid_max is at most 2^22).
    EXPECT_EQ(linux_system_info()->process_cpu_time_ms(0x7ffffff0), std::nullopt);
}

}  // namespace
}  // namespace platform::sysinfo
