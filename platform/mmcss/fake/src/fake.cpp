/*
 * Provides a scripted multimedia-thread registration for tests: FakeScheduler shares its Script
 * with the test and appends each request before checking the scripted failure, so refused calls
 * are recorded too.
 */
#include "platform/mmcss/fake.h"

namespace platform::mmcss::fake {
namespace {

class FakeScheduler final : public MultimediaScheduler {
public:
    explicit FakeScheduler(std::shared_ptr<Script> script) : script_(std::move(script)) {}
    WinResult<TaskHandle> av_set_mm_thread_characteristics(std::u16string_view task_name,
                                                           std::uint32_t& task_index) override {
        script_->requests.push_back({std::u16string(task_name), task_index});
        if (script_->failure) return std::unexpected(*script_->failure);
        if (task_index == 0) task_index = 1;
        // The handle is the number of requests so far, failed ones included, so the third call
        // returns handle 3. A zero task index becomes 1, and any other value is left as passed.
        return TaskHandle{script_->requests.size()};
    }

private:
    std::shared_ptr<Script> script_;
};

}  // namespace

std::shared_ptr<MultimediaScheduler> make_scheduler(std::shared_ptr<Script> script) {
    return std::make_shared<FakeScheduler>(std::move(script));
}

}  // namespace platform::mmcss::fake
