#include "session-support/cpu_meter.h"

#include <gtest/gtest.h>

#include <chrono>

namespace session_support {
namespace {

using namespace std::chrono_literals;

struct Readings {
    std::optional<uint64_t> cpu_ms = 0;
    double machine = 0;
    int cpu_refreshes = 0;
    base::Instant now{};
};

class FakeInfo final : public platform::sysinfo::SystemInfo {
public:
    explicit FakeInfo(Readings& r) : r_(r) {}
    std::optional<uint64_t> process_cpu_time_ms(pid_t) override { return r_.cpu_ms; }
    void refresh_cpu() override { ++r_.cpu_refreshes; }
    double global_cpu_usage() const override { return r_.machine; }
    std::optional<uint64_t> physical_core_count() const override { return 4; }

private:
    Readings& r_;
};

CpuMeter meter(Readings& r) {
    return CpuMeter(std::make_unique<FakeInfo>(r), [&r] { return r.now; });
}

TEST(CpuMeter, FirstSampleMeasuresFromTheMeterOn) {
    Readings r{.cpu_ms = 5000};
    auto m = meter(r);
    EXPECT_EQ(r.cpu_refreshes, 1);
    r.now += 1s;
    r.cpu_ms = 5100;
    EXPECT_DOUBLE_EQ(m.sample(), 10.0);  // 100 ms in 1 s
    r.now += 2s;
    r.cpu_ms = 9100;
    EXPECT_DOUBLE_EQ(m.sample(), 200.0);  // two cores busy
}

TEST(CpuMeter, SameInstantDividesByANanosecond) {
    Readings r{.cpu_ms = 10};
    auto m = meter(r);
    r.cpu_ms = 11;
    EXPECT_DOUBLE_EQ(m.sample(), 1.0 / 1e-9 / 10.0);
}

TEST(CpuMeter, MissingProcessOrClockGoingBackGivesNoUse) {
    Readings r{.cpu_ms = 500};
    auto m = meter(r);
    r.now += 1s;
    r.cpu_ms = std::nullopt;  // the reader lost the process: counts as 0 ms
    EXPECT_EQ(m.sample(), 0.0);
    r.now -= 5s;
    r.cpu_ms = 0;
    EXPECT_EQ(m.sample(), 0.0);
}

TEST(CpuMeter, MachineLoadRefreshesFirst) {
    Readings r{.machine = 42.5};
    auto m = meter(r);
    EXPECT_EQ(m.machine_load(), 42.5);
    EXPECT_EQ(r.cpu_refreshes, 2);
}

TEST(CpuMeter, RealProcessIsMeasured) {
    CpuMeter m;
    EXPECT_GE(m.sample(), 0.0);
    const double load = m.machine_load();
    EXPECT_GE(load, 0.0);
    EXPECT_LE(load, 100.0);
}

}  // namespace
}  // namespace session_support
