#pragma once
// A scripted stand-in for the audio calls, for what no sound server here
// gives on demand: ids and names that can't be read, formats the capture
// refuses, refused builds and starts, and every kind of stream error. A test
// builds a System, hands make_host(system) to the code under test, changes
// the System between calls and drives the streams it built by hand (the
// callbacks then run on the test's thread).
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/audio/audio.h"

namespace platform::audio::fake {

struct Device {
    std::string id;
    std::optional<Error> id_error;
    std::string name = "Speakers";
    std::optional<Error> name_error;
    DataFlow flow = DataFlow::Render;
    Result<SupportedConfig> config = SupportedConfig{};
    std::optional<Error> build_error;
    std::optional<Error> play_error;
};

// A stream the code under test built; alive until it drops it.
struct StreamState {
    std::string device_id;
    StreamConfig config;
    DataCallback data;
    ErrorCallback error;
    bool playing = false;
    bool dropped = false;

    // Hands one buffer to the data callback, when the stream plays and was
    // built for that sample type; false otherwise.
    bool push(std::span<const float> samples);
    bool push(std::span<const int32_t> samples);
    bool push(std::span<const int16_t> samples);
    void fail(StreamError error);
};

struct System {
    // In the system's order; take one out to unplug it.
    std::vector<std::shared_ptr<Device>> devices;
    std::optional<std::string> default_id;
    std::optional<Error> enumerate_error;
    std::vector<std::shared_ptr<StreamState>> streams;
    // Runs in build_input_stream once the stream is made, before the call
    // returns: what happens while the code under test waits for a build.
    std::function<void(const std::shared_ptr<StreamState>&)> while_building;

    std::shared_ptr<Device> add(std::string id, std::string name, DataFlow flow = DataFlow::Render);
    std::shared_ptr<Device> find(const std::string& id) const;
    // The stream built last (null when none).
    std::shared_ptr<StreamState> last_stream() const;
};

std::shared_ptr<Host> make_host(std::shared_ptr<System> system);

}  // namespace platform::audio::fake
