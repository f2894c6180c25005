#pragma once
// A scripted priority class: records every class asked for and fails with
// the scripted error when there is one.
#include <memory>
#include <optional>
#include <vector>

#include "platform/priority/priority_class.h"

namespace platform::priority::fake {

struct Script {
    std::optional<base::IoError> failure;
    std::vector<PriorityClass> calls;
};

std::shared_ptr<CurrentProcess> make_process(std::shared_ptr<Script> script);

}  // namespace platform::priority::fake
