#include <utility>

#include "platform/audio/pulse.h"
#include "pulse/deadline.h"
#include "pulse/loopback_stream.h"
#include "pulse/queries.h"

namespace platform::audio {
namespace pulse {
namespace {

// Ids: the host's name, a colon, then "sink:" or "source:" and the server's
// name for the device.
constexpr std::string_view kSinkPrefix = "PulseAudio:sink:";
constexpr std::string_view kSourcePrefix = "PulseAudio:source:";

SupportedConfig config_of(const pa_sample_spec& spec) {
    return {delivered_format(spec.format), spec.channels, spec.rate};
}

// A sink or a source known by its server name; the default device knows
// none and asks the server each time.
class PulseDevice final : public Device {
public:
    enum class Kind { DefaultSink, Sink, Source };

    PulseDevice(std::string server, Kind kind, std::string name = {}, std::string description = {})
        : server_(std::move(server)), kind_(kind), name_(std::move(name)), description_(std::move(description)) {}

    Result<std::string> id() const override {
        if (kind_ == Kind::Source) return std::string(kSourcePrefix) + name_;
        auto sink = sink_name();
        if (!sink) return std::unexpected(sink.error());
        return std::string(kSinkPrefix) + *sink;
    }

    Result<std::string> name() const override {
        if (kind_ != Kind::DefaultSink) return description_;
        auto info = current_sink();
        if (!info) return std::unexpected(info.error());
        return info->description;
    }

    DataFlow data_flow() const override { return kind_ == Kind::Source ? DataFlow::Capture : DataFlow::Render; }

    Result<SupportedConfig> default_output_config() const override {
        if (kind_ == Kind::Source) {
            auto state = query_everything(server_);
            if (!state) return std::unexpected(state.error());
            for (const auto& s : state->sources) {
                if (s.name == name_) return config_of(s.spec);
            }
            return std::unexpected("no recording device named " + name_);
        }
        auto info = current_sink();
        if (!info) return std::unexpected(info.error());
        return config_of(info->spec);
    }

    Result<std::unique_ptr<Stream>> build_input_stream(const StreamConfig& config, DataCallback data,
                                                       ErrorCallback error) const override {
        if (kind_ == Kind::Source) return std::unexpected(std::string("not a playback device"));
        std::optional<std::string> sink;
        if (kind_ == Kind::Sink) sink = name_;
        auto stream = LoopbackStream::build(server_, std::move(sink), config, std::move(data), std::move(error));
        if (!stream) return std::unexpected(stream.error());
        return std::unique_ptr<Stream>(std::move(*stream));
    }

private:
    Result<std::string> sink_name() const {
        if (kind_ == Kind::Sink) return name_;
        auto def = query_default_sink(server_);
        if (!def) return std::unexpected(def.error());
        if (!*def) return std::unexpected(std::string("there is no default playback device"));
        return **def;
    }

    Result<SinkInfo> current_sink() const {
        if (kind_ == Kind::Sink) {
            auto info = query_sink(server_, name_);
            if (!info) return std::unexpected(info.error());
            if (!*info) return std::unexpected("no playback device named " + name_);
            return **info;
        }
        // The default and its sink over one connection: a rebuild in the
        // default's new format asks this twice, each step a chance for a
        // busy server to miss the wait limit.
        auto def = query_default_sink_info(server_);
        if (!def) return std::unexpected(def.error());
        if (!def->name) return std::unexpected(std::string("there is no default playback device"));
        if (!def->sink) return std::unexpected("no playback device named " + *def->name);
        // It became the default since this device was handed out.
        if (def->sink->never_captured) return std::unexpected(never_captured_default_text(def->sink->description));
        return *def->sink;
    }

    std::string server_;
    Kind kind_;
    std::string name_;
    std::string description_;
};

// A device every question to which fails with one error: one the server
// was asked about and didn't answer in time for (it may well be there, so
// it isn't reported missing), or the default while it is an output never
// captured (there, but nothing to capture: whoever asks waits for another
// default, as for a missing one, and is told why).
class FailingDevice final : public Device {
public:
    FailingDevice(DataFlow flow, Error error) : flow_(flow), error_(std::move(error)) {}

    Result<std::string> id() const override { return std::unexpected(error_); }
    Result<std::string> name() const override { return std::unexpected(error_); }
    DataFlow data_flow() const override { return flow_; }
    Result<SupportedConfig> default_output_config() const override { return std::unexpected(error_); }
    Result<std::unique_ptr<Stream>> build_input_stream(const StreamConfig&, DataCallback,
                                                       ErrorCallback) const override {
        return std::unexpected(error_);
    }

private:
    DataFlow flow_;
    Error error_;
};

class PulseHost final : public Host {
public:
    explicit PulseHost(std::string server) : server_(std::move(server)) {}

    std::shared_ptr<Device> default_output_device() const override {
        auto def = query_default_sink_info(server_);
        if (!def) return unanswered(DataFlow::Render, def.error());
        if (!def->name) return nullptr;
        // The run's room plays into such a default: captured, its sound
        // would come back into the share.
        if (def->sink && def->sink->never_captured) {
            return std::make_shared<FailingDevice>(DataFlow::Render,
                                                   never_captured_default_text(def->sink->description));
        }
        return std::make_shared<PulseDevice>(server_, PulseDevice::Kind::DefaultSink);
    }

    Result<std::vector<std::shared_ptr<Device>>> devices() const override {
        auto state = query_everything(server_);
        if (!state) return std::unexpected(state.error());
        std::vector<std::shared_ptr<Device>> out;
        for (auto& s : state->sinks) {
            if (s.never_captured) continue;
            out.push_back(std::make_shared<PulseDevice>(server_, PulseDevice::Kind::Sink, s.name, s.description));
        }
        for (auto& s : state->sources) {
            out.push_back(std::make_shared<PulseDevice>(server_, PulseDevice::Kind::Source, s.name, s.description));
        }
        return out;
    }

    std::shared_ptr<Device> device_by_id(std::string_view id) const override {
        bool sink = id.starts_with(kSinkPrefix);
        if (!sink && !id.starts_with(kSourcePrefix)) return nullptr;
        std::string name(id.substr(sink ? kSinkPrefix.size() : kSourcePrefix.size()));
        auto state = query_everything(server_);
        if (!state) return unanswered(sink ? DataFlow::Render : DataFlow::Capture, state.error());
        if (sink) {
            for (auto& s : state->sinks) {
                if (s.name == name && !s.never_captured) {
                    return std::make_shared<PulseDevice>(server_, PulseDevice::Kind::Sink, s.name, s.description);
                }
            }
        } else {
            for (auto& s : state->sources) {
                if (s.name == name) {
                    return std::make_shared<PulseDevice>(server_, PulseDevice::Kind::Source, s.name, s.description);
                }
            }
        }
        return nullptr;
    }

private:
    // None for a server that couldn't be asked for another reason (none
    // running, say): a machine without a sound server has no device.
    static std::shared_ptr<Device> unanswered(DataFlow flow, const Error& error) {
        if (!error.unanswered()) return nullptr;
        return std::make_shared<FailingDevice>(flow, error);
    }

    std::string server_;
};

}  // namespace
}  // namespace pulse

std::shared_ptr<Host> pulse_host(std::string server) { return std::make_shared<pulse::PulseHost>(std::move(server)); }

std::shared_ptr<Host> default_host() { return pulse_host(); }

}  // namespace platform::audio
