#pragma once
// The audio I/O calls the loopback capture makes: a host hands out the
// default playback device, every device, or one by its id; a device tells
// its id, name, data flow and default configuration and builds a loopback
// input stream on itself; the stream delivers interleaved samples to a data
// callback and failures to an error callback, both on the library's own
// capture thread, until it is dropped. Implemented over PulseAudio
// (pulse.h) and by a scripted fake (fake.h, test-only).
#include <cstdint>
#include <expected>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace platform::audio {

enum class SampleFormat { I8, I16, I24, I32, I64, U8, U16, U24, U32, U64, F32, F64, DsdU8, DsdU16, DsdU32 };

// "F32", "I16", "DsdU8", ...
std::string_view short_name(SampleFormat format);

enum class DataFlow { Render, Capture };

// What a device plays by default.
struct SupportedConfig {
    SampleFormat format = SampleFormat::F32;
    uint16_t channels = 2;
    uint32_t sample_rate = 48000;
    friend bool operator==(const SupportedConfig&, const SupportedConfig&) = default;
};

// What a stream is built with; the buffer size is always the library's default.
struct StreamConfig {
    uint16_t channels = 2;
    uint32_t sample_rate = 48000;
    friend bool operator==(const StreamConfig&, const StreamConfig&) = default;
};

// Why a running stream complains. Only the first three leave it running;
// the fourth leaves it waiting to be built anew.
enum class StreamErrorKind {
    // The library moved the stream to another device by itself.
    RouteChanged,
    // The capture thread did not get real-time scheduling.
    RealtimeDenied,
    // Samples were lost or repeated (buffer underrun or overrun).
    Xrun,
    // A stream on the default device followed it to a device with another
    // channel count: it delivers nothing more until the owner builds a
    // stream anew in that device's format (another rate or sample type
    // alone is converted into the stream's). Reported where the layer
    // follows the default itself (over PulseAudio); Windows carries such a
    // stream on by itself.
    FormatChanged,
    DeviceNotAvailable,
    StreamInvalidated,
    DeviceBusy,
    PermissionDenied,
    BackendSpecific,
};

// The kind's own description, used when the error carries no message.
std::string_view describe(StreamErrorKind kind);

struct StreamError {
    StreamErrorKind kind = StreamErrorKind::BackendSpecific;
    std::optional<std::string> message;
    friend bool operator==(const StreamError&, const StreamError&) = default;
};

// The message, or the kind's description.
std::string to_string(const StreamError& error);

// One buffer of interleaved samples, in the format chosen by the alternative.
using DataCallback = std::variant<std::function<void(std::span<const float>)>,
                                  std::function<void(std::span<const int32_t>)>,
                                  std::function<void(std::span<const int16_t>)>>;
using ErrorCallback = std::function<void(const StreamError&)>;

// The text of a failure that is the audio service not answering in time.
inline constexpr std::string_view kNoAnswerText = "the sound server didn't answer in time";

// Why a call failed: a text for a person, and whether the audio service
// didn't answer in time, which says nothing about the device (it may well
// be there). Told by its kind, never by its text.
struct Error {
    enum class Kind {
        // The text says what.
        Failed,
        // The audio service didn't answer in time; the text is kNoAnswerText.
        NoAnswer,
    };
    Kind kind = Kind::Failed;
    std::string text;

    Error() = default;
    // A failure that is only its text: most of the library's are.
    Error(std::string failure) : text(std::move(failure)) {}
    Error(const char* failure) : text(failure) {}
    static Error no_answer() { return {Kind::NoAnswer, std::string(kNoAnswerText)}; }
    bool unanswered() const { return kind == Kind::NoAnswer; }

    friend bool operator==(const Error&, const Error&) = default;

private:
    Error(Kind k, std::string t) : kind(k), text(std::move(t)) {}
};

// The text, and the kind when it is not a plain failure (for test output).
std::ostream& operator<<(std::ostream& out, const Error& error);

template <typename T>
using Result = std::expected<T, Error>;

// A built stream. Dropping it stops the capture and ends the capture thread;
// no callback runs after the destructor returns.
class Stream {
public:
    virtual ~Stream() = default;
    virtual Result<void> play() = 0;
};

class Device {
public:
    virtual ~Device() = default;
    // An id the host accepts back in device_by_id.
    virtual Result<std::string> id() const = 0;
    virtual Result<std::string> name() const = 0;
    virtual DataFlow data_flow() const = 0;
    virtual Result<SupportedConfig> default_output_config() const = 0;
    // On a render device: a loopback capture of what it plays. The data
    // callback's alternative is the sample format asked for.
    virtual Result<std::unique_ptr<Stream>> build_input_stream(const StreamConfig& config, DataCallback data,
                                                               ErrorCallback error) const = 0;
};

class Host {
public:
    virtual ~Host() = default;
    // Stands for the system default playback device, whichever that is when
    // asked: its id and name are those of the current default, and a stream
    // built on it follows the default when it changes. None when the system
    // has no default playback device now.
    virtual std::shared_ptr<Device> default_output_device() const = 0;
    // The active devices, playback and recording, in the system's order.
    virtual Result<std::vector<std::shared_ptr<Device>>> devices() const = 0;
    // None also for a text that is not of this host's id form.
    virtual std::shared_ptr<Device> device_by_id(std::string_view id) const = 0;
};

// The system's own host.
std::shared_ptr<Host> default_host();

}  // namespace platform::audio
