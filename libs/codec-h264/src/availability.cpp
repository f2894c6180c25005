#include "codec-h264/availability.h"

namespace h264 {

std::expected<std::string, std::string> hardware_encoder() {
    return std::unexpected(std::string("no hardware H.264 encoder"));
}

std::optional<std::string> system_h264_check() { return std::nullopt; }

}  // namespace h264
