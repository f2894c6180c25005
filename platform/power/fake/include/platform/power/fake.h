#pragma once
// Scripted power requests for tests: records every call in order and fails
// the steps it is told to.
#include "platform/power/power_requests.h"

#include <memory>
#include <set>
#include <string>
#include <vector>

namespace platform::power::fake {

struct Script {
    // Steps to fail, named as they are recorded: "create", "set system",
    // "set display", "clear system", "clear display", "close".
    std::set<std::string> failing;
    // Every call, in order, with the reason for "create".
    std::vector<std::string> calls;
};

std::unique_ptr<PowerRequests> make_power_requests(std::shared_ptr<Script> script);

}  // namespace platform::power::fake
