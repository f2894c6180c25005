#pragma once
// Decides once a second whether video must step down the ladder (too much
// CPU of our own, encoding can't keep up, the machine is busy) and when it
// may step back up. The level indexes LADDER_STEPS.
#include <base/time.h>

#include <cstdint>
#include <optional>
#include <string_view>

namespace adapt {

struct BudgetSample {
    double own_cpu = 0;      // our CPU use over the last second, percent of one core
    double machine_cpu = 0;  // the whole machine's CPU use, percent
    double encode_load = 0;  // encode time / frame interval; above 1 can't keep up
};

struct LevelChange {
    uint64_t level;
    std::string_view reason;  // a fixed text
    friend bool operator==(const LevelChange&, const LevelChange&) = default;
};

// Percent of one core the client may use: 40 % (20 % without optimize-for-
// video) per physical core, at most 300 % (150 %). A missing or zero count
// counts as one core.
double budget_for(std::optional<uint64_t> physical_cores, bool optimize);

class CpuBudget {
public:
    CpuBudget(std::optional<uint64_t> physical_cores, bool optimize);

    std::optional<LevelChange> update(base::Instant now, const BudgetSample& sample);
    // Back to level 1 with every timer cleared but the probation.
    void reset();

    uint64_t level() const { return level_; }
    double budget_percent() const { return budget_percent_; }

private:
    base::Duration hold_over_;
    base::Duration hold_relief_;
    base::Duration hold_change_;
    base::Duration probation_;
    double budget_percent_;
    double busy_percent_ = 85.0;
    double relief_factor_ = 0.7;
    double full_factor_ = 0.35;
    double full_machine_ = 60.0;
    double full_load_ = 0.3;
    bool full_allowed_;
    std::optional<base::Instant> over_since_;
    std::optional<base::Instant> relief_since_;
    std::optional<base::Instant> last_change_;
    std::optional<base::Instant> full_since_;
    std::optional<base::Instant> probation_until_;
    uint64_t level_ = 1;
};

}  // namespace adapt
