/*
 * Builds a Vp8Config from EncoderSettings, copying the required fields and putting defaults in
 * place of absent optional ones; fps is dropped.
 */
#include "codec-vp8/vp8_config.h"

namespace vp8 {

Vp8Config config_from_settings(const encode::EncoderSettings& s) {
    return Vp8Config{
        .width = s.width,
        .height = s.height,
        .bitrate_kbps = s.bitrate_kbps,
        .cpu_used = s.cpu_used.value_or(8),
        .threads = s.threads,
        .static_threshold = s.static_threshold.value_or(100),
        .keyframe_max_q = s.keyframe_max_q.value_or(20),
        .screen_content = s.screen_content.value_or(true),
    };
}

}  // namespace vp8
