/*
 * Each update sorts one sample into overload, relief or neither and keeps start times for
 * overload, relief and full-rate spells. A spell that lasts long enough moves the level: steady
 * overload steps down one rung every 2 s, relief steps up one rung after 5 s, and rung 0 needs 5 s
 * of very low load plus the optimize switch and no running probation. Any level change clears the
 * full-rate timer and starts a 5 s wait before the next rise. Leaving level 0 starts a 60 s
 * probation, and reset() keeps it.
 */
#include "adapt/cpu_budget.h"

#include "elapsed.h"

#include <algorithm>
#include <chrono>

namespace adapt {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kOverBudget = "over the CPU budget";
constexpr std::string_view kCantKeepUp = "encoding can't keep up";
constexpr std::string_view kMachineBusy = "the machine is busy";
constexpr std::string_view kLoadDropped = "load dropped";
constexpr std::string_view kFullRate = "room for the full frame rate";

// The highest level. LADDER_STEPS has five rungs, indexed 0 to 4.
constexpr uint64_t kTopLevel = 4;

// True only when the spell has started and has lasted at least `hold`. A start in the future
// counts as no time.
bool held_for(base::Instant now, const std::optional<base::Instant>& since, base::Duration hold) {
    return since && elapsed_since(now, *since) >= hold;
}

}  // namespace

double budget_for(std::optional<uint64_t> physical_cores, bool optimize) {
    // No count and a count of 0 both become 1, so the budget is never zero. Example: 4 cores
    // without optimize gives 400 × 0.2 = 80; 8 cores gives 160, capped to 150.
    const uint64_t cores = physical_cores.value_or(0) == 0 ? 1 : *physical_cores;
    const double per_core = static_cast<double>(cores) * 100.0;
    return optimize ? std::min(per_core * 0.4, 300.0) : std::min(per_core * 0.2, 150.0);
}

CpuBudget::CpuBudget(std::optional<uint64_t> physical_cores, bool optimize)
    : hold_over_(2s),
      hold_relief_(5s),
      hold_change_(5s),
      probation_(60s),
      budget_percent_(budget_for(physical_cores, optimize)),
      full_allowed_(optimize) {}

std::optional<LevelChange> CpuBudget::update(base::Instant now, const BudgetSample& s) {
    const double budget = budget_percent_;

    bool over = false;
    std::string_view over_reason;
    // The order of these checks sets which reason is reported. With own CPU over budget and a load
    // of 1.2, the reason is the budget.
    if (s.own_cpu > budget) {
        over = true;
        over_reason = kOverBudget;
    } else if (s.encode_load > 1.0) {
        over = true;
        over_reason = kCantKeepUp;
    } else if (s.machine_cpu > busy_percent_) {
        over = true;
        over_reason = kMachineBusy;
    }

    // Relief needs own CPU at most 70 % of the budget, load at most 0.6 and the machine at most 75
    // %. Between 75 and 85 % the relief timer is cleared but no overload starts, so the level
    // holds.
    if (s.own_cpu <= budget * relief_factor_ && s.encode_load <= 0.6 && !over) {
        over_since_.reset();
        if (s.machine_cpu <= busy_percent_ - 10.0) {
            if (!relief_since_) relief_since_ = now;
        } else {
            relief_since_.reset();
        }
    } else if (over) {
        if (!over_since_) over_since_ = now;
        relief_since_.reset();
    } else {
        over_since_.reset();
        relief_since_.reset();
    }

    // Example: a budget of 40 allows own CPU up to 14, load up to 0.3 and the machine up to 60 %.
    if (s.own_cpu <= budget * full_factor_ && s.encode_load <= full_load_ && !over &&
        s.machine_cpu <= full_machine_) {
        if (!full_since_) full_since_ = now;
    } else {
        full_since_.reset();
    }

    // Only rises wait 5 s after the last change. Steps down need only the overload spell.
    const bool may_rise = !last_change_ || elapsed_since(now, *last_change_) >= hold_change_;
    const bool over_ready = held_for(now, over_since_, hold_over_);
    const bool relief_ready = held_for(now, relief_since_, hold_relief_) && may_rise;
    const bool full_ready = held_for(now, full_since_, hold_relief_) && full_allowed_ &&
                            (!probation_until_ || now >= *probation_until_) && may_rise;

    std::string_view reason;
    // Overload is checked first, so it beats any pending rise.
    if (over_ready && level_ < kTopLevel) {
        // Probation starts only when leaving level 0. Example: leaving at 12 s keeps level 0 away
        // until 72 s.
        if (level_ == 0) probation_until_ = now + probation_;
        level_ += 1;
        over_since_ = now;  // the next step needs another spell of overload
        relief_since_.reset();
        reason = over_reason;
    } else if (relief_ready && level_ >= 2) {
        level_ -= 1;
        reason = kLoadDropped;
        over_since_.reset();
        // Relief restarts now, so the next rung up needs another 5 s of relief.
        relief_since_ = now;
    } else if (full_ready && level_ == 1) {
        level_ = 0;
        reason = kFullRate;
        over_since_.reset();
        relief_since_ = now;
    } else {
        return std::nullopt;
    }

    full_since_.reset();
    last_change_ = now;
    return LevelChange{level_, reason};
}

void CpuBudget::reset() {
    level_ = 1;
    over_since_.reset();
    relief_since_.reset();
    last_change_.reset();
    full_since_.reset();
}

}  // namespace adapt
