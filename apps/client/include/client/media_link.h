#pragma once
// Provisional: the media link's value types, until the media thread lands.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace client {

struct AudioChoice {
    struct Off {};
    struct SystemDefault {};
    struct Device {
        std::string id;
    };
    std::variant<Off, SystemDefault, Device> value;
};

struct AudioStats {
    uint64_t chunks_captured = 0;
    uint64_t packets_sent = 0;
    uint64_t bytes_sent = 0;
    std::optional<std::string> status;
};

struct MediaStats {
    uint64_t video_frames = 0;
    uint64_t video_bytes = 0;
    uint64_t keyframes = 0;
    uint64_t datagrams_sent = 0;
    uint64_t retransmits = 0;
    uint64_t keyframe_requests = 0;
    uint64_t ignored_requests = 0;
    uint64_t dropped = 0;
    uint64_t audio_frames = 0;
    uint64_t audio_bytes = 0;
    std::optional<AudioStats> audio;
};

}  // namespace client

// Provisional declarations of the media thread's link, as agreed.
#include <atomic>
#include <expected>
#include <memory>
#include <span>
#include <thread>
#include <vector>

#include "base/channel.h"
#include "base/time.h"
#include "transport/media_session.h"
#include "transport/transport_event.h"

namespace client {

struct MediaRequest;
struct MediaEvent {
    std::variant<transport::TransportEvent, std::string> value;
};

struct MediaLink {
    base::Receiver<MediaEvent> events;
    std::optional<base::Sender<MediaRequest>> requests;
    std::shared_ptr<std::atomic<bool>> device_missing;
    std::thread thread;
    bool room_audio = false;
    ~MediaLink();
    MediaLink() = default;
    MediaLink(MediaLink&&) = default;
    MediaLink& operator=(MediaLink&&) = default;
};

MediaLink spawn_media_thread(transport::MediaSession session);
std::expected<void, std::string> send_video(MediaLink& link, size_t track, bool keyframe, uint32_t capture_low,
                                            uint32_t capture_high, std::span<const uint8_t> data);
std::expected<void, std::string> media_sending(MediaLink& link, bool sending);
std::expected<std::optional<std::string>, std::string> set_media_audio(MediaLink& link, bool tone, AudioChoice choice);
std::expected<MediaStats, std::string> media_stats(MediaLink& link);
std::expected<void, std::string> wait_media_events(MediaLink& link, base::Instant deadline,
                                                   std::vector<transport::TransportEvent>& events);

}  // namespace client
