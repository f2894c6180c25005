#pragma once
// One WebRTC media session per share: one UDP socket, one engine session,
// the SDP offer and the room's answer, paced RTP sending, and the counters
// behind the statistics line.
#include <base/time.h>
#include <base/video_codec.h>
#include <base/socket_address.h>

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "transport/keyframe_hold.h"
#include "transport/pacer.h"
#include "transport/transport_error.h"
#include "transport/transport_event.h"
#include "transport/udp_socket.h"
#include "transport/video_frame.h"

namespace rtc {
class Engine;
struct Event;
}  // namespace rtc

namespace transport {

struct VideoSend {
    bool negotiated = false;
    uint8_t pt = 0;
    std::optional<uint8_t> rtx_pt;
};

struct AudioSend {
    bool negotiated = false;
    uint8_t pt = 0;
};

inline constexpr size_t kReceiveBufferBytes = 2000;
inline constexpr uint8_t kAbsCaptureTimeId = 5;

class MediaSession {
public:
    // Creates the socket and the engine session toward the room and returns
    // the session with its offer text.
    static std::expected<std::pair<MediaSession, std::string>, TransportError> create(
        const base::SocketAddress& room_ip, std::vector<base::VideoCodec> codecs, size_t video_tracks, bool audio);

    MediaSession(MediaSession&&) noexcept;
    MediaSession& operator=(MediaSession&&) noexcept;
    ~MediaSession();

    // Applies the room's answer; the chosen video codec.
    std::expected<base::VideoCodec, TransportError> apply_answer(std::string_view answer);

    std::expected<void, TransportError> write_video(const VideoFrame& frame);
    std::expected<void, TransportError> write_audio(std::span<const uint8_t> data, uint32_t rtp_time,
                                                    uint32_t capture_time_low, uint32_t capture_time_high);
    // Runs the socket loop until `events` is not empty or `deadline` passed.
    std::expected<void, TransportError> poll(base::Instant deadline, std::vector<TransportEvent>& events);

    std::expected<void, TransportError> flush();
    void pace();
    // Sends what the pacer still holds, at the pacing rate, until it is empty
    // or `deadline` has passed, while the socket keeps being serviced; for the
    // end of a share, so that its last frame reaches the room.
    std::expected<void, TransportError> send_queued(base::Instant deadline);

    const base::SocketAddress& local_addr() const { return local_addr_; }
    const std::string& offer_sdp() const { return offer_sdp_; }
    const std::vector<std::string>& video_mids() const { return video_mids_; }
    std::optional<base::VideoCodec> chosen_codec() const { return chosen_codec_; }
    bool connected() const { return connected_; }
    const VideoSend& video_send() const { return video_send_; }
    const AudioSend& audio_send() const { return audio_send_; }

    // The test drop; the share loop sets it right after creation.
    TestDrop drop;

    struct Counters {
        uint64_t video_frames = 0;
        uint64_t video_bytes = 0;
        uint64_t keyframes = 0;
        uint64_t datagrams_sent = 0;
        uint64_t retransmits = 0;
        uint64_t keyframe_requests = 0;
        uint64_t ignored_requests = 0;
        uint64_t audio_frames = 0;
        uint64_t audio_bytes = 0;
        // Long datagrams from the network that were dropped.
        uint64_t oversized_dropped = 0;
    };
    Counters counters;

private:
    MediaSession(UdpSocket socket, base::SocketAddress local_addr, std::unique_ptr<rtc::Engine> peer,
                 base::Instant created_at);
    void send_now(std::span<const uint8_t> datagram, const base::SocketAddress& destination);
    std::expected<void, TransportError> receive_once(base::Instant limit);
    void turn_events_into(std::vector<TransportEvent>& events, base::Instant now);
    std::expected<void, TransportError> write_media(std::string_view mid, uint8_t pt, uint32_t rtp_time,
                                                    uint32_t clock_rate, std::span<const uint8_t> data,
                                                    uint32_t capture_low, uint32_t capture_high, base::Instant now);

    base::SocketAddress local_addr_;
    std::unique_ptr<rtc::Engine> peer_;
    UdpSocket socket_;
    std::vector<base::VideoCodec> codecs_;
    std::vector<std::string> video_mids_;
    std::string audio_mid_;
    bool audio_offered_ = false;
    std::optional<uint64_t> pending_offer_;
    std::string offer_sdp_;
    VideoSend video_send_;
    AudioSend audio_send_;
    std::optional<base::VideoCodec> chosen_codec_;
    bool connected_ = false;
    base::Instant next_timeout_;
    base::Instant created_at_;
    std::vector<uint8_t> recv_buf_;
    std::vector<rtc::Event> pending_events_;
    KeyframeHold keyframe_hold_;
    Pacer pacer_;
};

}  // namespace transport
