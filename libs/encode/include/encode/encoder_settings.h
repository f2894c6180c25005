#pragma once
// What an encoder is configured with. The four optional fields concern VP8
// only; the record keeps them exactly as the caller gave them, and the VP8
// defaults are put in where the VP8 encoder is built.
#include <cstdint>
#include <optional>
#include <string>

namespace encode {

struct EncoderSettings {
    std::optional<int32_t> cpu_used;           // absent: 8
    std::optional<uint32_t> static_threshold;  // absent: 100
    std::optional<uint32_t> keyframe_max_q;    // absent: 20
    std::optional<bool> screen_content;        // absent: on
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t fps = 0;
    uint32_t bitrate_kbps = 0;
    uint32_t threads = 0;

    friend bool operator==(const EncoderSettings&, const EncoderSettings&) = default;
};

// Rust-style record rendering, for logs and test failures.
std::string debug_string(const EncoderSettings& settings);

}  // namespace encode
