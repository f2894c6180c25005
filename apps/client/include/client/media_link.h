#pragma once
// The share loop's handle on the "media" thread, which owns the media
// session and the sound pipeline once media is connected: requests (some
// with a reply) one way, the session's events the other, and one shared flag.
// Every operation here runs on the "share" thread.
#include <transport/transport_error.h>
#include <transport/transport_event.h>
#include <transport/video_frame.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "base/channel.h"
#include "base/tagged_union.h"
#include "base/thread.h"
#include "base/time.h"
#include "client/media_error.h"

namespace transport {
class MediaSession;
}
namespace platform::mmcss {
class MultimediaScheduler;
}

namespace client {

// Which sound to capture.
struct AudioChoice : base::TaggedUnion<AudioChoice> {
    struct Off {};
    struct SystemDefault {};
    struct Device {
        std::string id;
    };

    using Kind = std::variant<Off, SystemDefault, Device>;
    Kind kind;

    template <base::KindOf<AudioChoice> T>
    AudioChoice(T&& value) : kind(std::forward<T>(value)) {}

};

struct AudioStats {
    uint64_t chunks_captured = 0;
    uint64_t packets_sent = 0;
    uint64_t bytes_sent = 0;
    std::optional<std::string> status;  // the capture's status line; none for the tone
    friend bool operator==(const AudioStats&, const AudioStats&) = default;
};

// Counts since the previous statistics reply (or since the session's, or
// the pipeline's, start).
struct MediaStats {
    uint64_t video_frames = 0;
    uint64_t video_bytes = 0;
    uint64_t keyframes = 0;
    uint64_t datagrams_sent = 0;
    uint64_t retransmits = 0;
    uint64_t keyframe_requests = 0;
    uint64_t ignored_requests = 0;
    uint64_t dropped = 0;  // withheld by the test drop
    uint64_t audio_frames = 0;
    uint64_t audio_bytes = 0;
    std::optional<AudioStats> audio;  // only while a sound pipeline runs
    friend bool operator==(const MediaStats&, const MediaStats&) = default;
};

// Share loop to media thread, handled strictly in the order sent.
struct MediaRequest : base::TaggedUnion<MediaRequest> {
    struct Video {
        transport::OwnedVideoFrame frame;
    };
    // Replies with the running source's description, none when no sound runs.
    struct Audio {
        bool tone = false;  // the test tone instead of a device
        AudioChoice choice;
        base::Oneshot<std::optional<std::string>>::Tx reply;
    };
    // Whether captured sound is sent (false while paused).
    struct Sending {
        bool on = true;
    };
    struct Stats {
        base::Oneshot<MediaStats>::Tx reply;
    };

    using Kind = std::variant<Video, Audio, Sending, Stats>;
    Kind kind;

    template <base::KindOf<MediaRequest> T>
    MediaRequest(T&& value) : kind(std::forward<T>(value)) {}
};

// Media thread to share loop.
struct MediaEvent : base::TaggedUnion<MediaEvent> {
    struct Transport {
        transport::TransportEvent event;
    };
    // The error that ended the media thread.
    struct Failure {
        transport::TransportError error;
    };

    using Kind = std::variant<Transport, Failure>;
    Kind kind;

    template <base::KindOf<MediaEvent> T>
    MediaEvent(T&& value) : kind(std::forward<T>(value)) {}
};

// Dropping the link closes the request channel and waits for the thread,
// which first writes every request still queued.
struct MediaLink {
    base::Receiver<MediaEvent> events;
    std::optional<base::Sender<MediaRequest>> requests;  // none once closed
    // Written by the media thread after each sound step; no ordering needed.
    std::shared_ptr<std::atomic<bool>> device_missing;
    base::Thread thread;
    bool room_audio = false;  // the room accepted the audio section

    MediaLink() = default;
    MediaLink(MediaLink&&) noexcept = default;
    MediaLink& operator=(MediaLink&& other) noexcept;
    ~MediaLink();

private:
    void close();
};

// How long a request's reply is awaited.
inline constexpr base::Duration kMediaReplyWait = std::chrono::seconds(10);
// wait_media_events stops waiting on the channel this long before the
// deadline and sleeps the rest, which is more precise.
inline constexpr base::Duration kMediaChannelMargin = std::chrono::milliseconds(16);

// How long wait_media_events waits on the channel: the time left until the
// deadline less the margin, never below zero.
base::Duration media_channel_wait(base::Instant now, base::Instant deadline);

// Starts the thread "media", which owns the session from now on. A thread
// that cannot be started ends the calling thread.
MediaLink spawn_media_thread(transport::MediaSession session);
// The same, registering the thread with the given scheduler.
MediaLink spawn_media_thread(transport::MediaSession session,
                             std::shared_ptr<platform::mmcss::MultimediaScheduler> scheduler);

// Errors of the operations below: the failure that ended the media thread,
// or Ended once there is none (left).
[[nodiscard]] std::expected<void, MediaError> media_request(MediaLink& link, MediaRequest request);
// Copies the frame's bytes into the request.
[[nodiscard]] std::expected<void, MediaError> send_video(MediaLink& link, const transport::VideoFrame& frame);
// The running sound's description, none when no sound runs.
[[nodiscard]] std::expected<std::optional<std::string>, MediaError> set_media_audio(MediaLink& link, bool tone,
                                                                                    AudioChoice choice);
[[nodiscard]] std::expected<MediaStats, MediaError> media_stats(MediaLink& link);

// Appends the media thread's transport events until the deadline; returns
// as soon as some have come (never later than the deadline). The clock gives
// the time left and sleeps out the rest.
[[nodiscard]] std::expected<void, MediaError> wait_media_events(MediaLink& link, base::Instant deadline,
                                                                std::vector<transport::TransportEvent>& events,
                                                                base::Clock& clock = base::system_clock());

}  // namespace client
