#pragma once
// The bodies of the two availability checks, run on their own threads.
#include <expected>
#include <string>

#include "codec-h264/mf_runtime.h"

namespace h264 {

// The first hardware encoder transform that gives output for the test
// picture, or every candidate's failure entry.
std::expected<HardwareEncoder, std::string> run_hardware_probe(MfRuntime& runtime);

// Whether Windows' software encoder can be made.
std::expected<void, std::string> run_software_check(MfRuntime& runtime);

}  // namespace h264
