/*
 * Provides fake power requests for tests. The factory and each request it creates share one
 * Script. Every call is recorded by name before the failing set is checked, and a listed step
 * fails with an EIO PowerError.
 */
#include "platform/power/fake.h"

#include <cerrno>

namespace platform::power::fake {
namespace {

std::string type_name(RequestType type) {
    return type == RequestType::SystemRequired ? "system" : "display";
}

class FakeRequest final : public PowerRequest {
public:
    explicit FakeRequest(std::shared_ptr<Script> script) : script_(std::move(script)) {}

    std::expected<void, PowerError> set(RequestType type) override { return step("set " + type_name(type)); }
    std::expected<void, PowerError> clear(RequestType type) override { return step("clear " + type_name(type)); }
    std::expected<void, PowerError> close() override { return step("close"); }

private:
    std::expected<void, PowerError> step(const std::string& name) {
        script_->calls.push_back(name);
        // Names must match exactly: "set system" fails set(SystemRequired) but never
        // set(DisplayRequired).
        if (script_->failing.contains(name)) return std::unexpected(PowerError{EIO, name + " failed"});
        return {};
    }
    std::shared_ptr<Script> script_;
};

class FakeRequests final : public PowerRequests {
public:
    explicit FakeRequests(std::shared_ptr<Script> script) : script_(std::move(script)) {}

    std::expected<std::unique_ptr<PowerRequest>, PowerError> create_request(std::string_view reason) override {
        // The recorded call carries the reason, such as "create playing", but the failure is
        // looked up under the bare name "create".
        script_->calls.push_back("create " + std::string(reason));
        if (script_->failing.contains("create")) return std::unexpected(PowerError{EIO, "create failed"});
        return std::make_unique<FakeRequest>(script_);
    }

private:
    std::shared_ptr<Script> script_;
};

}  // namespace

std::unique_ptr<PowerRequests> make_power_requests(std::shared_ptr<Script> script) {
    return std::make_unique<FakeRequests>(std::move(script));
}

}  // namespace platform::power::fake
