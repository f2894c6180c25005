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
    std::expected<void, std::string> send_video(size_t track, bool keyframe, base::FileTime capture_time,
                                                std::span<const uint8_t> data) override;
    std::expected<void, std::string> set_sending(bool sending) override;
    std::expected<std::optional<std::string>, std::string> set_audio(bool tone, AudioChoice choice) override;
    std::expected<MediaStats, std::string> stats() override;
    std::expected<void, std::string> wait_events(base::Instant deadline,
                                                 std::vector<transport::TransportEvent>& events) override;

private:
    MediaLink& link_;
    base::Clock& clock_;
};

}  // namespace client
