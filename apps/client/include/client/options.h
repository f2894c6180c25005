#pragma once
// Provisional: the session's options record, until the argument definitions land.
#include <cstdint>
#include <optional>
#include <string>

#include "adapt/video_mode.h"
#include "base/video_codec.h"
#include "capture/synthetic_source.h"

namespace client {

enum class Source { Native, Synthetic };
using Scenario = capture::Scenario;
enum class Convert { Gpu, Cpu };
using VideoMode = adapt::VideoMode;
enum class OnOff { On, Off };

struct Options {
    std::string server;
    std::string code;
    std::optional<std::string> name;
    Source source = Source::Native;
    Scenario scenario = Scenario::Scroll;
    Convert convert = Convert::Gpu;
    uint64_t display = 0;
    uint32_t fps = 15;
    uint32_t bitrate_kbps = 3000;
    int32_t cpu_used = 8;
    double drop_pct = 0.0;
    std::optional<uint64_t> seconds;
    VideoMode video_mode = VideoMode::Off;
    bool optimize_video = false;
    bool no_ladder = false;
    OnOff audio = OnOff::On;
    std::optional<std::string> audio_device;
    OnOff hw_encode = OnOff::On;
    std::optional<base::VideoCodec> codec;
    bool mobile = false;
};

}  // namespace client
