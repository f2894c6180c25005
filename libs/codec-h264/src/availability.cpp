/*
 * Both answers go to the process's MfRuntime, which runs each check once and keeps its result.
 */
#include "codec-h264/availability.h"

#include "codec-h264/mf_runtime.h"

namespace h264 {

std::expected<std::string, std::string> hardware_encoder() { return hardware_encoder(*MfRuntime::process()); }

std::optional<std::string> system_h264_check() { return system_h264_check(*MfRuntime::process()); }

}  // namespace h264
