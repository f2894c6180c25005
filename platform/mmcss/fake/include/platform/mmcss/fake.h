#pragma once
// A scripted multimedia-thread registration: records every request and
// fails with the scripted error when there is one.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/mmcss/mmcss.h"

namespace platform::mmcss::fake {

struct Request {
    std::u16string task_name;
    std::uint32_t task_index = 0;  // as passed in
};

struct Script {
    std::optional<WinError> failure;
    std::vector<Request> requests;
};

std::shared_ptr<MultimediaScheduler> make_scheduler(std::shared_ptr<Script> script);

}  // namespace platform::mmcss::fake
