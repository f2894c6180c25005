#pragma once
// Loopback capture of one playback device (a chosen one, or the system
// default as it changes): the stream's sound goes through the loopback
// converter into the shared queue, from which the owner pulls 20 ms chunks
// with their capture times. A failed stream is opened again, on pulls, at
// most once a second, for as long as the capture lives. One that followed
// the default to a device with another channel count is built anew on the
// next pull, without counting as a re-open unless it fails for another
// reason than the audio service not answering in time (then the stream
// there stands, and the rebuild is tried again a second later).
#include <base/time.h>
#include <platform/audio/audio.h>

#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "audiocap/capture_open_error.h"
#include "audiocap/capture_shared.h"
#include "audiocap/loopback_converter.h"

namespace audiocap {

struct PlaybackDevice {
    std::string id;
    // The id when the name can't be read.
    std::string name;
    bool is_default = false;
    friend bool operator==(const PlaybackDevice&, const PlaybackDevice&) = default;
};

// The playback devices, the default first, the rest in the system's order;
// an error text when they can't be enumerated. Keeps no state.
[[nodiscard]] std::expected<std::vector<PlaybackDevice>, std::string> list_playback_devices();
[[nodiscard]] std::expected<std::vector<PlaybackDevice>, std::string> list_playback_devices(
    const platform::audio::Host& host);

// What a capture runs on: the audio library, the clock (for re-opening and
// capture times) and the capture thread's registration.
struct CaptureEnvironment {
    std::shared_ptr<platform::audio::Host> host;
    // Outlives the capture.
    base::Clock* clock = &base::system_clock();
    RegisterThread register_thread;

    // The system's audio library and clock.
    static CaptureEnvironment system();
};

class AudioCapture {
public:
    // `device`: the chosen device id; none for the system default.
    [[nodiscard]] static std::expected<AudioCapture, CaptureOpenError> open(std::optional<std::string> device);
    [[nodiscard]] static std::expected<AudioCapture, CaptureOpenError> open(std::optional<std::string> device,
                                                                            CaptureEnvironment environment);

    AudioCapture(AudioCapture&&) noexcept = default;
    AudioCapture& operator=(AudioCapture&&) noexcept = default;
    ~AudioCapture();

    // Fills `out` (exactly 1920 samples) with the next chunk that is not pure
    // silence and returns its capture time; none when no such chunk is
    // queued or `out` has another length.
    std::optional<base::FileTime> next_chunk(std::span<float> out);

    std::string status_line() const;
    const std::string& description() const { return description_; }
    // No stream, or the stream has failed.
    bool device_missing() const;
    uint64_t reopens() const { return reopens_; }

private:
    AudioCapture(std::optional<std::string> device, CaptureEnvironment environment);
    [[nodiscard]] std::expected<void, CaptureOpenError> reopen();
    // Drops the stream and empties the queue.
    void drop_stream();
    [[nodiscard]] std::expected<void, CaptureOpenError> open_loopback_stream();
    // The stream on the chosen device, or the default, in its format; not
    // started. From when its build begins, its words are the ones that
    // count.
    [[nodiscard]] std::expected<std::unique_ptr<platform::audio::Stream>, CaptureOpenError> build_loopback_stream();
    // Builds the stream anew in the default device's new format.
    void rebuild();

    CaptureEnvironment environment_;
    std::unique_ptr<platform::audio::Stream> stream_;
    std::string description_;
    std::optional<std::string> device_;
    std::optional<std::string> last_reopen_failure_;
    base::Instant next_reopen_;
    // A rebuild the audio service didn't answer is tried again no sooner.
    base::Instant next_rebuild_;
    std::shared_ptr<CaptureShared> shared_;
    // Streams are numbered as they are built; their words carry the number.
    uint64_t streams_built_ = 0;
    // The number of stream_.
    uint64_t stream_number_ = 0;
    uint64_t reopens_ = 0;
};

}  // namespace audiocap
