#pragma once
#include <encode/encoder_settings.h>

#include <cstdint>

namespace vp8 {

// What creating a VP8 encoder needs.
struct Vp8Config {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t bitrate_kbps = 0;
    int32_t cpu_used = 8;
    uint32_t threads = 0;
    uint32_t static_threshold = 100;
    uint32_t keyframe_max_q = 20;
    bool screen_content = true;

    friend bool operator==(const Vp8Config&, const Vp8Config&) = default;
};

// The configuration for settings, with 8, 100, 20 and on for an absent
// cpu_used, static_threshold, keyframe_max_q and screen_content.
Vp8Config config_from_settings(const encode::EncoderSettings& settings);

}  // namespace vp8
