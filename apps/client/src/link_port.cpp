/*
 * Implements MediaPort over the held MediaLink. The two queries read the link's fields directly;
 * every other call forwards to the link's matching free function, and only the event wait also
 * passes the clock.
 */
#include "link_port.h"

namespace client {

bool LinkPort::room_audio() const {
    return link_.room_audio;
}

bool LinkPort::device_missing() const {
    // The flag is optional: a link without one reports the device as present.
    return link_.device_missing && link_.device_missing->load(std::memory_order_relaxed);
}

std::expected<void, MediaError> LinkPort::send_video(const transport::VideoFrame& frame) {
    return client::send_video(link_, frame);
}

std::expected<void, MediaError> LinkPort::set_sending(bool sending) {
    return media_request(link_, MediaRequest::Sending{sending});
}

std::expected<std::optional<std::string>, MediaError> LinkPort::set_audio(bool tone, AudioChoice choice) {
    return set_media_audio(link_, tone, std::move(choice));
}

std::expected<MediaStats, MediaError> LinkPort::stats() {
    return media_stats(link_);
}

std::expected<void, MediaError> LinkPort::wait_events(base::Instant deadline,
                                                      std::vector<transport::TransportEvent>& events) {
    return wait_media_events(link_, deadline, events, clock_);
}

}  // namespace client
