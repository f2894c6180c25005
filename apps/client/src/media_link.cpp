/*
 * Carries requests to the media thread and brings its events back. Requests travel over a channel,
 * and those needing an answer wait on a oneshot reply for a bounded time. When sending or
 * receiving fails, the first failure event left on the event channel explains why, or else the
 * thread's end does. Closing drops the request channel and joins the thread.
 */
#include "client/media_link.h"

#include <algorithm>

namespace client {
namespace {

// Why the media thread can't be reached: the first failure it left, else
// its end. Transport events on the way are dropped.
MediaError failure_of(MediaLink& link) {
    // An empty channel and a closed one both count as the thread having ended.
    for (;;) {
        auto event = link.events.try_recv();
        if (!event) return MediaError::Ended{};
        if (auto* failure = event->get_if<MediaEvent::Failure>()) return std::move(failure->error);
    }
}

// Waits for a request's one reply.
template <typename T>
std::expected<T, MediaError> await_reply(MediaLink& link, typename base::Oneshot<T>::Rx& reply) {
    base::Instant start = base::now();
    // The reply wait is capped at kMediaReplyWait; where adding that would overflow Instant, it
    // waits with no limit instead.
    auto answer = start <= base::Instant::max() - kMediaReplyWait ? reply.recv_until(start + kMediaReplyWait)
                                                                   : reply.recv();
    if (!answer) return std::unexpected(failure_of(link));
    return std::move(*answer);
}

}  // namespace

MediaLink& MediaLink::operator=(MediaLink&& other) noexcept {
    if (this != &other) {
        // This link is closed first, so its thread is joined before the other link's pieces
        // replace it.
        close();
        events = std::move(other.events);
        requests = std::move(other.requests);
        device_missing = std::move(other.device_missing);
        thread = std::move(other.thread);
        room_audio = other.room_audio;
    }
    return *this;
}

MediaLink::~MediaLink() { close(); }

void MediaLink::close() {
    // The thread writes what is still queued, sees the channel closed and
    // ends; the event end goes last, with the link.
    requests.reset();
    if (thread.joinable()) thread.join();
}

base::Duration media_channel_wait(base::Instant now, base::Instant deadline) {
    // The margin ends the channel wait early so the clock can sleep out the rest; a deadline
    // already within the margin gives zero, never a negative wait.
    return std::max(base::Duration::zero(), deadline - now - kMediaChannelMargin);
}

std::expected<void, MediaError> media_request(MediaLink& link, MediaRequest request) {
    // An empty request channel, as after close, is treated like a failed send.
    if (!link.requests || !link.requests->send(std::move(request))) return std::unexpected(failure_of(link));
    return {};
}

std::expected<void, MediaError> send_video(MediaLink& link, const transport::VideoFrame& frame) {
    return media_request(link, MediaRequest::Video{transport::owned(frame)});
}

std::expected<std::optional<std::string>, MediaError> set_media_audio(MediaLink& link, bool tone,
                                                                      AudioChoice choice) {
    auto [tx, rx] = base::Oneshot<std::optional<std::string>>::make();
    // A failed send returns before any wait, so a reply is only awaited for a request that was
    // sent.
    if (auto sent = media_request(link, MediaRequest::Audio{tone, std::move(choice), std::move(tx)}); !sent)
        return std::unexpected(sent.error());
    return await_reply<std::optional<std::string>>(link, rx);
}

std::expected<MediaStats, MediaError> media_stats(MediaLink& link) {
    auto [tx, rx] = base::Oneshot<MediaStats>::make();
    if (auto sent = media_request(link, MediaRequest::Stats{std::move(tx)}); !sent)
        return std::unexpected(sent.error());
    return await_reply<MediaStats>(link, rx);
}

std::expected<void, MediaError> wait_media_events(MediaLink& link, base::Instant deadline,
                                                   std::vector<transport::TransportEvent>& events,
                                                   base::Clock& clock) {
    // The wait length is measured on the given clock but applied against base::now().
    auto first = link.events.recv_until(base::now() + media_channel_wait(clock.now(), deadline));
    if (first) {
        if (auto* failure = first->get_if<MediaEvent::Failure>()) return std::unexpected(failure->error);
        events.push_back(first->get_if<MediaEvent::Transport>()->event);
        // Whatever else is ready, then back at once: the rest of the time is
        // the caller's.
        for (;;) {
            auto more = link.events.try_recv();
            if (!more) {
                // An empty channel ends the gathering; only a closed one becomes Ended.
                if (more.error() == base::RecvError::Disconnected) return std::unexpected(MediaError::Ended{});
                return {};
            }
            if (auto* failure = more->get_if<MediaEvent::Failure>()) return std::unexpected(failure->error);
            events.push_back(more->get_if<MediaEvent::Transport>()->event);
        }
    }
    // A timeout falls through to the clock sleep; a closed channel is Ended.
    if (first.error() == base::RecvError::Disconnected) return std::unexpected(MediaError::Ended{});

    // Sleeps out the rest on the clock, then collects without waiting whatever arrived in the
    // meantime.
    if (clock.now() < deadline) clock.sleep_until(deadline);
    for (;;) {
        auto late = link.events.try_recv();
        if (!late) return {};  // a channel that closed meanwhile is seen on the next call
        if (auto* failure = late->get_if<MediaEvent::Failure>()) return std::unexpected(failure->error);
        events.push_back(late->get_if<MediaEvent::Transport>()->event);
    }
}

}  // namespace client
