/*
 * A CurrentProcess for tests: each set_priority_class call appends the requested class to a shared
 * Script, then fails with the script's failure if one is set.
 */
#include "platform/priority/fake.h"

namespace platform::priority::fake {
namespace {

class FakeProcess final : public CurrentProcess {
public:
    explicit FakeProcess(std::shared_ptr<Script> script) : script_(std::move(script)) {}
    std::expected<void, base::IoError> set_priority_class(PriorityClass priority_class) override {
        // Recorded before the failure check, so failed calls also appear in calls.
        script_->calls.push_back(priority_class);
        if (script_->failure) return std::unexpected(*script_->failure);
        return {};
    }

private:
    std::shared_ptr<Script> script_;
};

}  // namespace

std::shared_ptr<CurrentProcess> make_process(std::shared_ptr<Script> script) {
    return std::make_shared<FakeProcess>(std::move(script));
}

}  // namespace platform::priority::fake
