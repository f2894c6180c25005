/*
 * Serves SystemInfo answers from a Readings object shared with the test. It reads that object
 * afresh on every call, so changes made between calls show up. refresh_cpu only bumps a counter.
 */
#include "platform/sysinfo/fake.h"

namespace platform::sysinfo::fake {
namespace {

class FakeInfo final : public SystemInfo {
public:
    explicit FakeInfo(std::shared_ptr<Readings> readings) : r_(std::move(readings)) {}
    // The pid is ignored: any process reports the same scripted time.
    std::optional<uint64_t> process_cpu_time_ms(ProcessId) override { return r_->cpu_ms; }
    void refresh_cpu() override { ++r_->cpu_refreshes; }
    double global_cpu_usage() const override { return r_->machine; }
    std::optional<uint64_t> physical_core_count() const override { return r_->cores; }

private:
    std::shared_ptr<Readings> r_;
};

}  // namespace

std::unique_ptr<SystemInfo> make_system_info(std::shared_ptr<Readings> readings) {
    return std::make_unique<FakeInfo>(std::move(readings));
}

}  // namespace platform::sysinfo::fake
