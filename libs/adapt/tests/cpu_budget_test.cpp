/*
 * Drives CpuBudget through timelines of once-a-second samples and compares every level change,
 * with its second and reason, against the expected list. Separate tests check budget_for values, a
 * clock that goes backwards, and that reset keeps the probation.
 */
#include "adapt/cpu_budget.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

namespace adapt {
namespace {

// Time zero for every test. All instants are offsets from it.
const base::Instant kStart{};

base::Instant at(double seconds) {
    return kStart + std::chrono::duration_cast<base::Duration>(
                        std::chrono::duration<double>(seconds));
}

// One stretch of the timeline: the same sample once a second over [from, to].
struct Stretch {
    int from;
    int to;
    BudgetSample sample;
};

struct Change {
    int t;
    uint64_t level;
    std::string_view reason;
    friend bool operator==(const Change&, const Change&) = default;
};

void PrintTo(const Change& c, std::ostream* os) {
    *os << "{t=" << c.t << " level=" << c.level << " \"" << c.reason << "\"}";
}

// Calls update at each whole second of each stretch, in order. State carries over between
// stretches, so their times must rise. Only changes are recorded.
std::vector<Change> run(CpuBudget& budget, const std::vector<Stretch>& timeline) {
    std::vector<Change> changes;
    for (const auto& stretch : timeline) {
        for (int t = stretch.from; t <= stretch.to; ++t) {
            if (auto change = budget.update(at(t), stretch.sample)) {
                changes.push_back({t, change->level, change->reason});
            }
        }
    }
    return changes;
}

// With one core and optimize the budget is 40: own 5 ≤ 14, load 0.1 ≤ 0.3 and machine 20 ≤ 60. So
// kIdle qualifies for full rate, and also for relief at either budget.
constexpr BudgetSample kIdle{.own_cpu = 5, .machine_cpu = 20, .encode_load = 0.1};

TEST(CpuBudget, BudgetScalesWithPhysicalCores) {
    EXPECT_EQ(budget_for(1, false), 20);
    EXPECT_EQ(budget_for(1, true), 40);
    EXPECT_EQ(budget_for(4, false), 80);
    EXPECT_EQ(budget_for(4, true), 160);
    // 8 × 100 × 0.2 = 160, capped at 150. 16 cores with optimize gives 640, capped at 300.
    EXPECT_EQ(budget_for(8, false), 150);
    EXPECT_EQ(budget_for(16, true), 300);
    EXPECT_EQ(budget_for(0, true), 40);
    EXPECT_EQ(budget_for(std::nullopt, false), 20);
}

struct TimelineCase {
    const char* name;
    std::optional<uint64_t> cores;
    bool optimize;
    std::vector<Stretch> timeline;
    std::vector<Change> expected;
};

class BudgetTimeline : public testing::TestWithParam<TimelineCase> {};

// Each case uses a fresh budget, starting at level 1 with no timers.
TEST_P(BudgetTimeline, StepsAsExpected) {
    const auto& c = GetParam();
    CpuBudget budget(c.cores, c.optimize);
    EXPECT_EQ(run(budget, c.timeline), c.expected);
}

// Traces with a budget of 20: an own CPU of 25 starts overload at 0 s, steps at 2 s and restarts
// the spell, then steps at 4 s and 6 s until level 4. In the load-dropped case, 14 ≤ 20 × 0.7, a
// load of 0.6 and a machine of 75 % meet every relief limit exactly, so relief starts at 3 s and
// the rise comes at 8 s, 6 s after the change. In the probation case, the change at 12 s clears
// the full-rate timer, which restarts at 13 s; the level still waits until 72 s.
INSTANTIATE_TEST_SUITE_P(
    Cases, BudgetTimeline,
    testing::Values(
        // Steady overload: one step every 2 s, then it stays at the top.
        TimelineCase{"over_budget_steps_every_two_seconds", 1, false,
                     {{0, 20, {.own_cpu = 25, .machine_cpu = 30, .encode_load = 0.5}}},
                     {{2, 2, "over the CPU budget"},
                      {4, 3, "over the CPU budget"},
                      {6, 4, "over the CPU budget"}}},
        TimelineCase{"encoding_cant_keep_up", 1, false,
                     {{0, 2, {.own_cpu = 10, .machine_cpu = 30, .encode_load = 1.2}}},
                     {{2, 2, "encoding can't keep up"}}},
        TimelineCase{"machine_busy", 1, false,
                     {{0, 2, {.own_cpu = 10, .machine_cpu = 90, .encode_load = 0.5}}},
                     {{2, 2, "the machine is busy"}}},
        // Exactly at the budget is not over.
        TimelineCase{"at_the_budget_is_not_over", 1, false,
                     {{0, 20, {.own_cpu = 20, .machine_cpu = 30, .encode_load = 0.5}}},
                     {}},
        // Relief from 3 s: 5 s of relief and 5 s since the change, then one
        // rung up, never below 1.
        TimelineCase{"load_dropped_never_below_one", 1, false,
                     {{0, 2, {.own_cpu = 25, .machine_cpu = 30, .encode_load = 0.5}},
                      {3, 40, {.own_cpu = 14, .machine_cpu = 75, .encode_load = 0.6}}},
                     {{2, 2, "over the CPU budget"}, {8, 1, "load dropped"}}},
        TimelineCase{"two_rungs_up_five_seconds_apart", 1, false,
                     {{0, 4, {.own_cpu = 25, .machine_cpu = 30, .encode_load = 0.5}},
                      {5, 30, kIdle}},
                     {{2, 2, "over the CPU budget"},
                      {4, 3, "over the CPU budget"},
                      {10, 2, "load dropped"},
                      {15, 1, "load dropped"}}},
        // Machine between 75 and 85: neither relief nor overload.
        TimelineCase{"machine_between_75_and_85_holds", 1, false,
                     {{0, 2, {.own_cpu = 25, .machine_cpu = 30, .encode_load = 0.5}},
                      {3, 40, {.own_cpu = 5, .machine_cpu = 80, .encode_load = 0.1}}},
                     {{2, 2, "over the CPU budget"}}},
        TimelineCase{"full_rate_with_optimize", 1, true,
                     {{0, 20, {.own_cpu = 14, .machine_cpu = 60, .encode_load = 0.3}}},
                     {{5, 0, "room for the full frame rate"}}},
        TimelineCase{"no_full_rate_without_optimize", 1, false, {{0, 60, kIdle}}, {}},
        // Leaving level 0 by overload at 12 s keeps level 0 away until 72 s.
        TimelineCase{"probation_after_leaving_level_zero", 1, true,
                     {{0, 9, kIdle},
                      {10, 12, {.own_cpu = 50, .machine_cpu = 30, .encode_load = 0.5}},
                      {13, 80, kIdle}},
                     {{5, 0, "room for the full frame rate"},
                      {12, 1, "over the CPU budget"},
                      {72, 0, "room for the full frame rate"}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CpuBudget, InstantsInTheFutureCountAsNoTime) {
    CpuBudget budget(1, false);
    const BudgetSample over{.own_cpu = 25, .machine_cpu = 30, .encode_load = 0.5};
    EXPECT_FALSE(budget.update(at(10), over));
    // Overload started at 10 s, so 5 s counts as no time and the start stays 10. At 12 s two
    // seconds have passed.
    EXPECT_FALSE(budget.update(at(5), over));  // clock went back: no time has passed
    EXPECT_EQ(budget.update(at(12), over), (LevelChange{2, "over the CPU budget"}));
}

TEST(CpuBudget, ResetKeepsTheProbation) {
    CpuBudget budget(1, true);
    run(budget, {{0, 5, kIdle}});
    ASSERT_EQ(budget.level(), 0u);
    run(budget, {{6, 8, {.own_cpu = 50, .machine_cpu = 30, .encode_load = 0.5}}});
    // reset() clears the timers but not the probation. The full-rate spell starts again at 9 s and
    // is ready from 14 s, yet the level waits until 68 s.
    ASSERT_EQ(budget.level(), 1u);  // left level 0 at 8 s: probation until 68 s
    budget.reset();
    EXPECT_EQ(budget.level(), 1u);
    EXPECT_EQ(run(budget, {{9, 70, kIdle}}),
              (std::vector<Change>{{68, 0, "room for the full frame rate"}}));
}

}  // namespace
}  // namespace adapt
