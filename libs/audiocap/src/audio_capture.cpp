#include "audiocap/audio_capture.h"

#include <fmt/format.h>
#include <platform/audio/audio.h>
#include <platform/mmcss/mmcss.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <utility>

namespace audiocap {
namespace {

using platform::audio::DataCallback;
using platform::audio::SampleFormat;

// How far before now the first sample of a chunk was captured, when
// `queued` samples (the chunk included) were waiting: n / 96 000 s, to the
// nearest nanosecond, then truncated to 100 ns units.
uint64_t queued_ticks(size_t queued) {
    const double seconds = static_cast<double>(queued) / 96000.0;
    const auto nanos = static_cast<uint64_t>(std::llround(seconds * 1e9));
    return nanos / 100;
}

bool silent(const SampleQueue& queue) {
    // -0.0 compares equal to 0.0 (silence); NaN never does (sound).
    for (size_t i = 0; i < kChunkSamples; ++i) {
        if (!(queue[i] == 0.0f)) return false;
    }
    return true;
}

}  // namespace

std::expected<std::vector<PlaybackDevice>, std::string> list_playback_devices() {
    return list_playback_devices(*platform::audio::default_host());
}

std::expected<std::vector<PlaybackDevice>, std::string> list_playback_devices(const platform::audio::Host& host) {
    std::optional<std::string> default_id;
    if (auto def = host.default_output_device()) {
        if (auto id = def->id()) default_id = std::move(*id);
    }
    auto devices = host.devices();
    if (!devices) return std::unexpected(devices.error().text);
    std::vector<PlaybackDevice> out;
    for (const auto& device : *devices) {
        if (device->data_flow() != platform::audio::DataFlow::Render) continue;
        auto id = device->id();
        if (!id) continue;
        auto name = device->name();
        bool is_default = default_id && *default_id == *id;
        out.push_back({*id, name ? std::move(*name) : *id, is_default});
    }
    std::stable_partition(out.begin(), out.end(), [](const PlaybackDevice& d) { return d.is_default; });
    return out;
}

CaptureEnvironment CaptureEnvironment::system() {
    // The capture thread registers as a multimedia "Audio" task; a refusal
    // leaves it running unregistered.
    auto register_thread = [] {
        uint32_t task_index = 0;
        (void)platform::mmcss::system_scheduler()->av_set_mm_thread_characteristics(u"Audio", task_index);
    };
    return {platform::audio::default_host(), &base::system_clock(), register_thread};
}

std::expected<AudioCapture, CaptureOpenError> AudioCapture::open(std::optional<std::string> device) {
    return open(std::move(device), CaptureEnvironment::system());
}

std::expected<AudioCapture, CaptureOpenError> AudioCapture::open(std::optional<std::string> device,
                                                                 CaptureEnvironment environment) {
    AudioCapture capture(std::move(device), std::move(environment));
    auto opened = capture.reopen();
    if (!opened) return std::unexpected(opened.error());
    return capture;
}

AudioCapture::AudioCapture(std::optional<std::string> device, CaptureEnvironment environment)
    : environment_(std::move(environment)),
      device_(std::move(device)),
      next_reopen_(environment_.clock->now()),
      next_rebuild_(next_reopen_),
      shared_(std::make_shared<CaptureShared>()) {}

AudioCapture::~AudioCapture() {
    // The library's thread stops before our share of the queue goes.
    stream_.reset();
}

std::expected<void, CaptureOpenError> AudioCapture::reopen() {
    drop_stream();
    return open_loopback_stream();
}

void AudioCapture::drop_stream() {
    stream_.reset();
    std::lock_guard lock(shared_->queue_lock);
    shared_->queue.clear();
}

std::expected<void, CaptureOpenError> AudioCapture::open_loopback_stream() {
    auto built = build_loopback_stream();
    if (!built) return std::unexpected(built.error());
    auto started = (*built)->play();
    if (!started) return std::unexpected(CaptureOpenError::library_failure(started.error()));
    stream_ = std::move(*built);
    stream_number_ = streams_built_;
    return {};
}

std::expected<std::unique_ptr<platform::audio::Stream>, CaptureOpenError> AudioCapture::build_loopback_stream() {
    const auto& host = *environment_.host;
    std::shared_ptr<platform::audio::Device> device;
    if (!device_) {
        device = host.default_output_device();
        if (!device) return std::unexpected(CaptureOpenError::no_device());
    } else {
        device = host.device_by_id(*device_);
        if (!device) return std::unexpected(CaptureOpenError::device_not_connected());
    }
    if (device->data_flow() != platform::audio::DataFlow::Render) {
        return std::unexpected(CaptureOpenError::failed("not a playback device"));
    }
    auto config = device->default_output_config();
    if (!config) return std::unexpected(CaptureOpenError::library_failure(config.error()));

    auto name = device->name();
    std::string shown = name ? std::move(*name) : std::string("default device");
    if (!device_) shown = fmt::format("{}, the system default", shown);
    description_ = fmt::format("{} ({} ch, {} Hz, {})", shown, config->channels, config->sample_rate,
                               platform::audio::short_name(config->format));

    LoopbackConverter converter(shared_, config->channels, config->sample_rate, environment_.register_thread);
    DataCallback data;
    switch (config->format) {
        case SampleFormat::F32:
            data = std::function<void(std::span<const float>)>(
                [converter](std::span<const float> s) mutable { converter.on_samples_f32(s); });
            break;
        case SampleFormat::I32:
            data = std::function<void(std::span<const int32_t>)>(
                [converter](std::span<const int32_t> s) mutable { converter.on_samples_i32(s); });
            break;
        case SampleFormat::I16:
            data = std::function<void(std::span<const int16_t>)>(
                [converter](std::span<const int16_t> s) mutable { converter.on_samples_i16(s); });
            break;
        default:
            return std::unexpected(CaptureOpenError::failed(
                fmt::format("unsupported sample format {}", platform::audio::short_name(config->format))));
    }
    // Its words count from its first: it may speak while it is built.
    const uint64_t stream = ++streams_built_;
    shared_->words.start(stream);
    auto shared = shared_;
    auto built = device->build_input_stream(
        {config->channels, config->sample_rate}, std::move(data),
        [shared, stream](const platform::audio::StreamError& e) { on_stream_error(*shared, stream, e); });
    if (!built) return std::unexpected(CaptureOpenError::library_failure(built.error()));
    return std::move(*built);
}

void AudioCapture::rebuild() {
    // The stream there stands until its successor is built: it still
    // follows the default, so a server too busy to answer in time doesn't
    // leave the capture without a stream. Once the successor's build has
    // begun, only the successor's words count: the default may move on
    // while it is built, and it says so itself.
    auto built = build_loopback_stream();
    std::optional<CaptureOpenError> error;
    if (built) {
        drop_stream();
        stream_ = std::move(*built);
        stream_number_ = streams_built_;
        auto started = stream_->play();
        if (started) {
            last_reopen_failure_.reset();
            return;
        }
        error = CaptureOpenError::library_failure(started.error());
    } else {
        error = built.error();
    }
    if (error->unanswered()) {
        // Says nothing about the device: tried again in a second, with the
        // stream there (the old one, or the new one not yet started). When
        // the old one's successor was begun and not built, the old one's
        // words count again; what it said meanwhile the rebuild a second
        // later makes up for.
        if (shared_->words.current() != stream_number_) shared_->words.start(stream_number_);
        shared_->words.mark_rebuild(stream_number_, true);
        next_rebuild_ = environment_.clock->now() + std::chrono::seconds(1);
        return;
    }
    // Any other failure is a failed re-open, and the next comes a second
    // later.
    drop_stream();
    ++reopens_;
    last_reopen_failure_ = to_string(*error);
    next_reopen_ = environment_.clock->now() + std::chrono::seconds(1);
}

std::optional<base::FileTime> AudioCapture::next_chunk(std::span<float> out) {
    // A stream that followed the default to a device with another channel
    // count is built anew in that device's format as soon as it asks: the
    // default moving is no failure, so it waits for no re-open's second, and
    // only a rebuild that fails counts and shows as a re-open.
    const bool failed = device_missing();
    const base::Instant pulled = environment_.clock->now();
    if (failed && pulled >= next_reopen_) {
        next_reopen_ = environment_.clock->now() + std::chrono::seconds(1);
        ++reopens_;
        auto reopened = reopen();
        if (reopened) {
            last_reopen_failure_.reset();
        } else {
            last_reopen_failure_ = to_string(reopened.error());
        }
    } else if (!failed && shared_->words.rebuild_wanted() && pulled >= next_rebuild_) {
        rebuild();
    }

    size_t queued = 0;
    {
        std::lock_guard lock(shared_->queue_lock);
        if (out.size() != kChunkSamples) return std::nullopt;
        auto& queue = shared_->queue;
        while (queue.size() >= kChunkSamples) {
            if (silent(queue)) {
                queue.pop_front(kChunkSamples);
                continue;
            }
            queued = queue.size();
            queue.copy_front(out);
            queue.pop_front(kChunkSamples);
            break;
        }
    }
    if (queued == 0) return std::nullopt;
    const uint64_t now = environment_.clock->file_time().ticks;
    const uint64_t back = queued_ticks(queued);
    return base::FileTime{now > back ? now - back : 0};
}

bool AudioCapture::device_missing() const { return !stream_ || shared_->words.failed(); }

std::string AudioCapture::status_line() const {
    std::string line = stream_ ? "capturing" : "not capturing";
    if (reopens_ != 0) line += fmt::format("; reopened {} times", reopens_);
    if (last_reopen_failure_) line += fmt::format("; last reopen failed: {}", *last_reopen_failure_);
    return line;
}

}  // namespace audiocap
