#pragma once
// The statistics line written every 10 s.
#include <optional>
#include <string>
#include <string_view>

#include "client/media_link.h"
#include "encode/video_encoder.h"
#include "share_state.h"

namespace client {

// "{w}x{h}" of the encoder's size, or the fallback without an encoder.
std::string size_text(const encode::VideoEncoder* encoder, std::string_view fallback);

// The line for the period now ending: the loop's 10 s counters, the media
// thread's counters for the same period and our CPU use over it.
std::string stats_line(const ShareState& s, const MediaStats& stats, double cpu_percent);

}  // namespace client
