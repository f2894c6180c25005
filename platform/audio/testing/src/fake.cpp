/*
 * Implements an in-memory audio host for tests. A shared System holds the devices, the default id,
 * the injectable errors and every stream state that has been built, and make_host wraps that
 * System in a FakeHost. FakeHost hands out FakeDevice objects, and each of these looks its device
 * up in the System on every call, so a test can change or remove devices after handing them out.
 * Building a stream records a StreamState in System::streams and returns a FakeStream that only
 * flips the state's playing and dropped flags. The test then drives audio through
 * StreamState::push and errors through StreamState::fail.
 */
#include "platform/audio/fake.h"

#include <utility>

namespace platform::audio::fake {
namespace {

// Shares its StreamState with System::streams, so the test can still inspect the state after this
// object is destroyed.
class FakeStream final : public Stream {
public:
    explicit FakeStream(std::shared_ptr<StreamState> state, std::optional<Error> play_error)
        : state_(std::move(state)), play_error_(std::move(play_error)) {}
    // Marking the state dropped turns later push and fail calls on it into no-ops.
    ~FakeStream() override {
        state_->playing = false;
        state_->dropped = true;
    }
    // play_error was captured from the device when the stream was built; on that error playing
    // stays false, so push keeps returning false.
    Result<void> play() override {
        if (play_error_) return std::unexpected(*play_error_);
        state_->playing = true;
        return {};
    }

private:
    std::shared_ptr<StreamState> state_;
    std::optional<Error> play_error_;
};

// A listed device, or (with no device) the one that stands for the default.
class FakeDevice final : public audio::Device {
public:
    // A null device means this wrapper stands for the default device, which is resolved again on
    // every call.
    FakeDevice(std::shared_ptr<System> system, std::shared_ptr<fake::Device> device)
        : system_(std::move(system)), device_(std::move(device)) {}

    Result<std::string> id() const override {
        auto d = current();
        if (!d) return std::unexpected(std::string("device not found"));
        if (d->id_error) return std::unexpected(*d->id_error);
        return d->id;
    }
    Result<std::string> name() const override {
        auto d = current();
        if (!d) return std::unexpected(std::string("device not found"));
        if (d->name_error) return std::unexpected(*d->name_error);
        return d->name;
    }
    // With no device found this reports Render rather than failing, because the method has no
    // error result.
    DataFlow data_flow() const override {
        auto d = current();
        return d ? d->flow : DataFlow::Render;
    }
    Result<SupportedConfig> default_output_config() const override {
        auto d = current();
        if (!d) return std::unexpected(std::string("device not found"));
        return d->config;
    }
    // Only Render devices are accepted. The checks run in this order: missing device, wrong flow,
    // then build_error. The state is appended to System::streams before while_building runs, so
    // the hook can also reach it through last_stream.
    Result<std::unique_ptr<Stream>> build_input_stream(const StreamConfig& config, DataCallback data,
                                                       ErrorCallback error) const override {
        auto d = current();
        if (!d) return std::unexpected(std::string("device not found"));
        if (d->flow != DataFlow::Render) return std::unexpected(std::string("not a playback device"));
        if (d->build_error) return std::unexpected(*d->build_error);
        auto state = std::make_shared<StreamState>();
        state->device_id = d->id;
        state->config = config;
        state->data = std::move(data);
        state->error = std::move(error);
        system_->streams.push_back(state);
        auto stream = std::unique_ptr<Stream>(new FakeStream(state, d->play_error));
        // Runs after the state is registered and the stream object exists, but before the caller
        // receives the stream.
        if (system_->while_building) system_->while_building(state);
        return stream;
    }

private:
    // Either the fixed device, or default_id looked up among the devices. If default_id names a
    // removed device the result is null, and the accessors then report "device not found".
    std::shared_ptr<fake::Device> current() const {
        if (device_) return device_;
        return system_->default_id ? system_->find(*system_->default_id) : nullptr;
    }

    std::shared_ptr<System> system_;
    std::shared_ptr<fake::Device> device_;
};

class FakeHost final : public Host {
public:
    explicit FakeHost(std::shared_ptr<System> system) : system_(std::move(system)) {}

    // Null when no default is set or the default names no listed device. The wrapper it returns
    // re-resolves the default later, so it follows a default that changes afterwards.
    std::shared_ptr<audio::Device> default_output_device() const override {
        if (!system_->default_id || !system_->find(*system_->default_id)) return nullptr;
        return std::make_shared<FakeDevice>(system_, nullptr);
    }
    // Returns one wrapper per listed device, in list order, including devices whose id or name is
    // set to fail.
    Result<std::vector<std::shared_ptr<audio::Device>>> devices() const override {
        if (system_->enumerate_error) return std::unexpected(*system_->enumerate_error);
        std::vector<std::shared_ptr<audio::Device>> out;
        for (const auto& d : system_->devices) out.push_back(std::make_shared<FakeDevice>(system_, d));
        return out;
    }
    // Devices with id_error are skipped, so they cannot be found by id. With duplicate ids, the
    // first match wins.
    std::shared_ptr<audio::Device> device_by_id(std::string_view id) const override {
        for (const auto& d : system_->devices) {
            if (!d->id_error && d->id == id) return std::make_shared<FakeDevice>(system_, d);
        }
        return nullptr;
    }

private:
    std::shared_ptr<System> system_;
};

// Delivers samples only when the stream is playing, not dropped, and its data callback holds a
// non-empty function for this sample type. For example, a stream built with a float callback
// returns false when given int16 samples. The result tells whether the callback ran.
template <typename Sample>
bool push_to(StreamState& s, std::span<const Sample> samples) {
    using Callback = std::function<void(std::span<const Sample>)>;
    auto* f = std::get_if<Callback>(&s.data);
    if (!s.playing || s.dropped || !f || !*f) return false;
    (*f)(samples);
    return true;
}

}  // namespace

bool StreamState::push(std::span<const float> samples) { return push_to(*this, samples); }
bool StreamState::push(std::span<const int32_t> samples) { return push_to(*this, samples); }
bool StreamState::push(std::span<const int16_t> samples) { return push_to(*this, samples); }

// Once the FakeStream is destroyed, errors are ignored.
void StreamState::fail(StreamError e) {
    if (!dropped && error) error(e);
}

// Duplicate ids are not checked; find returns the earliest device with a given id.
std::shared_ptr<Device> System::add(std::string id, std::string name, DataFlow flow) {
    auto d = std::make_shared<Device>();
    d->id = std::move(id);
    d->name = std::move(name);
    d->flow = flow;
    devices.push_back(d);
    return d;
}

std::shared_ptr<Device> System::find(const std::string& id) const {
    for (const auto& d : devices) {
        if (d->id == id) return d;
    }
    return nullptr;
}

// The most recently built stream, or null if none has been built yet.
std::shared_ptr<StreamState> System::last_stream() const { return streams.empty() ? nullptr : streams.back(); }

std::shared_ptr<Host> make_host(std::shared_ptr<System> system) { return std::make_shared<FakeHost>(std::move(system)); }

}  // namespace platform::audio::fake
