#pragma once
// A scripted host-name reader: answers what the script says and records the
// formats asked for.
#include <memory>
#include <string>
#include <vector>

#include "platform/hostname/hostname.h"

namespace platform::hostname::fake {

struct Script {
    WinResult<std::string> answer = std::string("fake-host");
    std::vector<ComputerNameFormat> calls;
};

std::shared_ptr<ComputerName> make_computer_name(std::shared_ptr<Script> script);

}  // namespace platform::hostname::fake
