#pragma once
// The effective settings of one stream.
#include <fmt/format.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace adapt {

enum class Tuning { Video, Screen };

// "video" / "screen".
std::string_view display_name(Tuning tuning);

struct VideoSettings {
    uint32_t fps = 0;
    uint32_t max_width = 0;
    uint32_t max_height = 0;
    uint32_t bitrate_kbps = 0;
    uint32_t threads = 0;
    Tuning tuning = Tuning::Screen;

    friend bool operator==(const VideoSettings&, const VideoSettings&) = default;
};

// "{fps} fps, up to {w}x{h}, {kbps} kbps, {n} thread[s], {tuning} tuning".
std::string to_string(const VideoSettings& settings);

}  // namespace adapt

template <>
struct fmt::formatter<adapt::VideoSettings> : fmt::formatter<std::string_view> {
    auto format(const adapt::VideoSettings& s, fmt::format_context& ctx) const {
        return fmt::formatter<std::string_view>::format(adapt::to_string(s), ctx);
    }
};
