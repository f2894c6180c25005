#pragma once
// The share loop's view of the "media" thread: the media link's operations
// behind an interface, so the loop's steps can run against a recording fake.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/time.h"
#include "client/media_link.h"
#include "transport/transport_event.h"
#include "transport/video_frame.h"

namespace client {

class MediaPort {
public:
    virtual ~MediaPort() = default;

    // The room accepted the audio section.
    virtual bool room_audio() const = 0;
    // The sound device has gone away (written by the media thread).
    virtual bool device_missing() const = 0;

    // The frame's bytes are only borrowed for the call.
    virtual std::expected<void, MediaError> send_video(const transport::VideoFrame& frame) = 0;
    virtual std::expected<void, MediaError> set_sending(bool sending) = 0;
    virtual std::expected<std::optional<std::string>, MediaError> set_audio(bool tone, AudioChoice choice) = 0;
    virtual std::expected<MediaStats, MediaError> stats() = 0;
    virtual std::expected<void, MediaError> wait_events(base::Instant deadline,
                                                        std::vector<transport::TransportEvent>& events) = 0;
};

}  // namespace client
