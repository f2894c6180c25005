#pragma once
// Power requests: a request, once made, can ask for the system to stay awake
// and for the display to stay on, each cleared on its own, and is closed
// last. On Linux the system request is a logind idle inhibitor and the
// display request suspends the X screen saver (and DPMS).
#include <base/error_format.h>

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace platform::power {

enum class RequestType { SystemRequired, DisplayRequired };

struct PowerError {
    int code = 0;  // errno-style number, 0 when there is none
    std::string message;
};

// "{message}", or "{message} (os error {code})" with a code.
std::string to_string(const PowerError& error);
std::string debug_string(const PowerError& error);

class PowerRequest {
public:
    // Dropping an open request releases whatever it still holds.
    virtual ~PowerRequest() = default;
    virtual std::expected<void, PowerError> set(RequestType type) = 0;
    virtual std::expected<void, PowerError> clear(RequestType type) = 0;
    virtual std::expected<void, PowerError> close() = 0;
};

class PowerRequests {
public:
    virtual ~PowerRequests() = default;
    // `reason` is shown by the system to whoever asks why it stays awake.
    virtual std::expected<std::unique_ptr<PowerRequest>, PowerError> create_request(
        std::string_view reason) = 0;
};

struct LinuxPowerOptions {
    // The bus logind is on; none: the system bus.
    std::optional<std::string> system_bus_address;
    // The X display; none: $DISPLAY.
    std::optional<std::string> display_name;
    // Who asks, as logind lists it.
    std::string who = "Lumaspire";
};

std::unique_ptr<PowerRequests> linux_power_requests(LinuxPowerOptions options = {});

}  // namespace platform::power

LUMASPIRE_FORMAT_AS_DISPLAY(platform::power::PowerError);
