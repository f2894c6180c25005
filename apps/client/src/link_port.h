#pragma once
// The media port over the real media link.
#include "client/media_link.h"
#include "media_port.h"

namespace client {

class LinkPort final : public MediaPort {
public:
    explicit LinkPort(MediaLink& link) : link_(link) {}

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
};

}  // namespace client
