/*
 * Drives CpuMeter with a fake system reader and a simulated clock whose readings the tests change
 * between calls, plus one run against the real system.
 */
#include "session-support/cpu_meter.h"

#include <gtest/gtest.h>
#include <platform/sysinfo/fake.h>

#include "base-testing/simulated_clock.h"

#include <chrono>

namespace session_support {
namespace {

using namespace std::chrono_literals;

// The fake's readings and the meter's clock.
struct Readings : platform::sysinfo::fake::Readings {
    base::SimulatedClock clock;
};

std::shared_ptr<Readings> readings(std::optional<uint64_t> cpu_ms, double machine = 0) {
    auto r = std::make_shared<Readings>();
    r->cpu_ms = cpu_ms;
    r->machine = machine;
    return r;
}

// The meter keeps a pointer to r->clock, so r must outlive it.
CpuMeter meter(std::shared_ptr<Readings> r) {
    return CpuMeter(platform::sysinfo::fake::make_system_info(r), r->clock);
}

TEST(CpuMeter, FirstSampleMeasuresFromTheMeterOn) {
    // The constructor's sample absorbs the 5000 ms, so the next sample sees only the 100 ms used
    // after it: 100 / 1 s / 10 = 10. Then 4000 ms / 2 s / 10 = 200.
    auto r = readings(5000);
    auto m = meter(r);
    EXPECT_EQ(r->cpu_refreshes, 1);
    r->clock.advance(1s);
    r->cpu_ms = 5100;
    EXPECT_DOUBLE_EQ(m.sample(), 10.0);  // 100 ms in 1 s
    r->clock.advance(2s);
    r->cpu_ms = 9100;
    EXPECT_DOUBLE_EQ(m.sample(), 200.0);  // two cores busy
}

TEST(CpuMeter, SameInstantDividesByANanosecond) {
    auto r = readings(10);
    auto m = meter(r);
    r->cpu_ms = 11;
    EXPECT_DOUBLE_EQ(m.sample(), 1.0 / 1e-9 / 10.0);
}

TEST(CpuMeter, MissingProcessOrClockGoingBackGivesNoUse) {
    // The lost process reads as 0 ms, below the earlier 500 ms, so no use is reported. The clock
    // then going back gives 0 s elapsed and 0 ms of use.
    auto r = readings(500);
    auto m = meter(r);
    r->clock.advance(1s);
    r->cpu_ms = std::nullopt;  // the reader lost the process: counts as 0 ms
    EXPECT_EQ(m.sample(), 0.0);
    r->clock.advance(-5s);
    r->cpu_ms = 0;
    EXPECT_EQ(m.sample(), 0.0);
}

TEST(CpuMeter, MachineLoadRefreshesFirst) {
    auto r = readings(0, 42.5);
    auto m = meter(r);
    EXPECT_EQ(m.machine_load(), 42.5);
    EXPECT_EQ(r->cpu_refreshes, 2);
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
