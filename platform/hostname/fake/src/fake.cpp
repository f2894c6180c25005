/*
 * Hands out a ComputerName that appends each requested format to the shared Script and answers
 * with the script's current answer. A test that keeps its own pointer to the script can change the
 * answer between calls and inspect the calls afterwards.
 */
#include "platform/hostname/fake.h"

namespace platform::hostname::fake {
namespace {

class FakeComputerName final : public ComputerName {
public:
    explicit FakeComputerName(std::shared_ptr<Script> script) : script_(std::move(script)) {}
    WinResult<std::string> get_computer_name_ex(ComputerNameFormat format) override {
        script_->calls.push_back(format);
        // The answer is returned by value, so a later change to the script affects only later
        // calls.
        return script_->answer;
    }

private:
    std::shared_ptr<Script> script_;
};

}  // namespace

std::shared_ptr<ComputerName> make_computer_name(std::shared_ptr<Script> script) {
    return std::make_shared<FakeComputerName>(std::move(script));
}

}  // namespace platform::hostname::fake
