#pragma once
// Short-lived, blocking questions to the sound server: who is the default
// sink, which sinks and sources exist. Each call opens a connection of its
// own, so any thread may ask at any time, and gives up when the server
// takes longer than the wait limit to answer.
#include <pulse/pulseaudio.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/audio/audio.h"

namespace platform::audio::pulse {

struct SinkInfo {
    std::string name;
    std::string description;
    std::string monitor_source;
    pa_sample_spec spec{};
    // Marked as never to be captured (kCaptureProperty).
    bool never_captured = false;
};

struct SourceInfo {
    std::string name;
    std::string description;
    pa_sample_spec spec{};
};

struct ServerState {
    std::optional<std::string> default_sink;
    std::vector<SinkInfo> sinks;
    std::vector<SourceInfo> sources;  // those that monitor no sink
};

// The default sink's name (none when the server has no default sink).
Result<std::optional<std::string>> query_default_sink(const std::string& server);
// One sink by name; none when it does not exist.
Result<std::optional<SinkInfo>> query_sink(const std::string& server, const std::string& name);

struct DefaultSink {
    // None when the server has no default sink.
    std::optional<std::string> name;
    // None when that sink was gone by the time it was asked about.
    std::optional<SinkInfo> sink;
};

// The default sink's name and then the sink, over one connection: half the
// steps of asking each on a connection of its own.
Result<DefaultSink> query_default_sink_info(const std::string& server);
Result<ServerState> query_everything(const std::string& server);

// The format in which a loopback stream delivers a device's samples: the
// device's own when a stream takes it as it stands (float, 32-bit, 16-bit),
// else the nearest of those, into which the server converts (24-bit into
// 32-bit, 8-bit and companded into 16-bit); float for a format this layer
// doesn't know, which the server converts as well.
SampleFormat delivered_format(pa_sample_format_t format);

// Whether the sink is marked never to be captured (kCaptureProperty).
bool never_captured(const pa_sink_info& info);
// Why the default gives no capture while it is such a sink: it stands for
// no device, as a missing default does, and the capture waits for another.
std::string never_captured_default_text(std::string_view description);

// libpulse's text for an error code.
std::string error_text(int code);

}  // namespace platform::audio::pulse
