#pragma once
// Whether this computer can encode H.264, each answer found once per process
// and then fixed.
#include <expected>
#include <optional>
#include <string>

namespace h264 {

// The hardware encoder's name, or the reason there is none. The first call in
// the process runs the hardware probe and waits for it.
std::expected<std::string, std::string> hardware_encoder();

// None when H.264 can be encoded (a hardware encoder was found, or else the
// software encoder can be made); otherwise "{hardware reason}; {software reason}".
std::optional<std::string> system_h264_check();

}  // namespace h264
