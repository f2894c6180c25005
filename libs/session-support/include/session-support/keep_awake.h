#pragma once
// Keeps the computer and its display awake while a share runs.
#include <platform/power/power_requests.h>

#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace session_support {

// Holds one power request with the system and the display required; dropping
// it clears the system request, then the display request, then closes it.
class KeepAwake {
public:
    explicit KeepAwake(std::unique_ptr<platform::power::PowerRequest> request);
    KeepAwake(KeepAwake&&) noexcept = default;
    KeepAwake& operator=(KeepAwake&& other);
    ~KeepAwake();

private:
    std::unique_ptr<platform::power::PowerRequest> request_;
};

// Fails with "power request: {}".
std::expected<KeepAwake, std::string> keep_awake(std::string_view reason);
std::expected<KeepAwake, std::string> keep_awake_with(platform::power::PowerRequests& requests,
                                                      std::string_view reason);

}  // namespace session_support
