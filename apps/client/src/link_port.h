#pragma once
// The media port over the real media link.
#include "client/media_link.h"
#include "media_port.h"

namespace client {

class LinkPort final : public MediaPort {
public:
    // The waits read the time and sleep on the clock.
    LinkPort(MediaLink& link, base::Clock& clock) : link_(link), clock_(clock) {}

    bool room_audio() const override;
    bool device_missing() const override;
    std::expected<void, MediaError> send_video(const transport::VideoFrame& frame) override;
    std::expected<void, MediaError> set_sending(bool sending) override;
    std::expected<std::optional<std::string>, MediaError> set_audio(bool tone, AudioChoice choice) override;
    std::expected<MediaStats, MediaError> stats() override;
    std::expected<void, MediaError> wait_events(base::Instant deadline,
                                                std::vector<transport::TransportEvent>& events) override;

private:
    MediaLink& link_;
    base::Clock& clock_;
};

}  // namespace client
