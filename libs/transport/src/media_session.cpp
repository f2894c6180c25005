/*
 * Runs one media session. create binds a socket on the local address that routes toward the room,
 * gives the engine one video section per track (at least one) plus optional audio, and returns the
 * offer; apply_answer then picks the codec and payload types. Each write hands media to the
 * engine, and flush drains the engine's output: it paces video and retransmissions, sends the rest
 * at once, keeps the next timeout and buffers events. poll waits on the socket until the earliest
 * of deadline, engine timeout and next paced send, ticks the engine, flushes and converts events.
 */
#include "transport/media_session.h"

#include <base/invariant.h>
#include <fmt/format.h>
#include <rtc/engine.h>
#include <rtc/rtp.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <limits>

#include "transport/sdp_scan.h"

namespace transport {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kH264Fmtp = "level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42e01f";

// Offers only the given codecs, plus Opus when audio is on. Video codec i gets payload type 96 +
// 2i and retransmission type 97 + 2i, so two codecs take 96/97 and 98/99. Each runs at 90 kHz with
// the same feedback list, and H264 also gets the fixed fmtp.
rtc::EngineConfig session_config(const std::vector<base::VideoCodec>& codecs, bool audio) {
    rtc::EngineConfig config = rtc::EngineConfig::defaults();
    config.codecs.clear();
    if (audio) config.codecs.push_back(rtc::EngineConfig::opus());
    config.set_extension(kAbsCaptureTimeId, rtc::kAbsCaptureTimeUri);
    for (size_t i = 0; i < codecs.size(); ++i) {
        rtc::CodecSpec codec;
        codec.kind = rtc::MediaKind::Video;
        codec.pt = static_cast<uint8_t>(96 + 2 * i);
        codec.rtx_pt = static_cast<uint8_t>(97 + 2 * i);
        codec.name = std::string(base::sdp_name(codecs[i]));
        codec.clock_rate = 90000;
        codec.feedback = {"transport-cc", "goog-remb", "ccm fir", "nack", "nack pli"};
        if (codecs[i] == base::VideoCodec::H264) codec.fmtp = std::string(kH264Fmtp);
        config.codecs.push_back(std::move(codec));
    }
    return config;
}

// Lowers only ASCII A to Z, so "H264" equals "h264"; strings of different lengths never match.
bool equal_ignoring_case(std::string_view a, std::string_view b) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

bool harmless_receive_error(const base::IoError& error) {
    // No datagram this pass after all: the system dropped the one the wait
    // saw (a bad checksum), a signal came, or an ICMP error from an earlier
    // send surfaced (Linux reports it as refused).
    return error.kind == base::IoErrorKind::WouldBlock || error.kind == base::IoErrorKind::TimedOut ||
           error.kind == base::IoErrorKind::ConnectionReset || error.kind == base::IoErrorKind::ConnectionRefused ||
           error.os_error == EINTR;
}

}  // namespace

// next_timeout_ starts at creation, so the first poll ticks the engine at once; the pacer's first
// send is also due from creation on.
MediaSession::MediaSession(UdpSocket socket, base::SocketAddress local_addr, std::unique_ptr<rtc::Engine> peer,
                           base::Instant created_at)
    : local_addr_(local_addr),
      peer_(std::move(peer)),
      socket_(std::move(socket)),
      next_timeout_(created_at),
      created_at_(created_at),
      recv_buf_(kReceiveBufferBytes, 0),
      pacer_(created_at) {}

MediaSession::MediaSession(MediaSession&&) noexcept = default;
MediaSession& MediaSession::operator=(MediaSession&&) noexcept = default;
MediaSession::~MediaSession() = default;

std::expected<std::pair<MediaSession, std::string>, TransportError> MediaSession::create(
    const base::SocketAddress& room_ip, std::vector<base::VideoCodec> codecs, size_t video_tracks, bool audio) {
    // Only the address part matters here. Binding to port 0 lets the system choose the port, and
    // local_address then reads it back for the candidate.
    auto local_ip = local_ip_toward(room_ip);
    if (!local_ip) return std::unexpected(TransportError::io(local_ip.error()));
    base::SocketAddress bind_to = *local_ip;
    bind_to.port = 0;
    auto socket = udp_socket(bind_to);
    if (!socket) return std::unexpected(TransportError::io(socket.error()));
    auto local_addr = socket->local_address();
    if (!local_addr) return std::unexpected(TransportError::io(local_addr.error()));  // the socket closes with it

    base::Instant now = base::now();
    std::unique_ptr<rtc::Engine> peer = rtc::Engine::create(session_config(codecs, audio), now);
    if (auto added = peer->add_local_candidate(*local_addr, "udp"); !added)
        return std::unexpected(TransportError::rtc(added.error().text));

    MediaSession session(std::move(*socket), *local_addr, std::move(peer), now);
    session.codecs_ = std::move(codecs);
    // There is at least one video section even when video_tracks is 0. The keyframe hold gets the
    // same count, so a track index means the same in both.
    size_t tracks = std::max<size_t>(video_tracks, 1);
    for (size_t i = 0; i < tracks; ++i) session.video_mids_.push_back(session.peer_->add_media(rtc::MediaKind::Video));
    if (audio) {
        session.audio_mid_ = session.peer_->add_media(rtc::MediaKind::Audio);
        session.audio_offered_ = true;
    }
    auto offer = session.peer_->create_offer();
    if (!offer) return std::unexpected(TransportError::sdp("nothing to offer"));
    // The offer's id is kept for apply_answer, which takes it once.
    session.pending_offer_ = offer->second.id;
    session.offer_sdp_ = offer->first;
    session.keyframe_hold_ = KeyframeHold(tracks);
    std::string offer_text = std::move(offer->first);
    return std::pair<MediaSession, std::string>(std::move(session), std::move(offer_text));
}

std::expected<base::VideoCodec, TransportError> MediaSession::apply_answer(std::string_view answer) {
    // The codec choice follows the answer's order: the first name that parses and is among our
    // codecs wins. If the answer lists A before B and we offered both, A is chosen whatever our
    // own order.
    std::vector<std::string> names = answer_video_codecs(answer);
    std::optional<base::VideoCodec> chosen;
    for (const auto& name : names) {
        auto codec = base::parse_video_codec(name);
        if (codec && std::find(codecs_.begin(), codecs_.end(), *codec) != codecs_.end()) {
            chosen = codec;
            break;
        }
    }
    if (!chosen)
        return std::unexpected(TransportError{TransportError::NoCommonCodec{answer_video_codecs(offer_sdp_), names}});

    auto parsed = rtc::Engine::parse_answer(answer);
    if (!parsed) return std::unexpected(TransportError::sdp(parsed.error()));
    // The codec check and the parse run first, so an answer that fails them leaves the pending
    // offer for another answer. From here on the offer is consumed, so a second call, or one after
    // a failed accept, gets NotStarted.
    if (!pending_offer_) return std::unexpected(TransportError{TransportError::NotStarted{}});
    rtc::PendingOffer pending{*std::exchange(pending_offer_, std::nullopt)};
    if (auto accepted = peer_->accept_answer(pending, **parsed); !accepted)
        return std::unexpected(TransportError::rtc(accepted.error().text));

    // The first video entry named like the chosen codec gives the payload types; the pacer later
    // uses them to tell video from retransmissions.
    std::vector<rtc::PayloadParams> table = peer_->payload_params();
    auto video = std::find_if(table.begin(), table.end(), [&](const rtc::PayloadParams& p) {
        return p.kind == rtc::MediaKind::Video && equal_ignoring_case(p.name, base::sdp_name(*chosen));
    });
    if (video == table.end())
        return std::unexpected(TransportError::sdp(fmt::format("no payload type for {}", base::display_name(*chosen))));
    video_send_ = VideoSend{true, video->pt, video->rtx_pt};
    pacer_.set_payload_types(video->pt, video->rtx_pt);
    chosen_codec_ = chosen;

    // Audio is sent only when it was offered, the answer accepted an audio section, and the engine
    // has an Opus entry. Otherwise audio_send_ stays unnegotiated and write_audio does nothing.
    if (audio_offered_ && answer_has_audio(answer)) {
        auto opus = std::find_if(table.begin(), table.end(), [](const rtc::PayloadParams& p) {
            return p.kind == rtc::MediaKind::Audio && equal_ignoring_case(p.name, "opus");
        });
        if (opus != table.end()) audio_send_ = AudioSend{true, opus->pt};
    }
    // Sends what accepting the answer produced and picks up the engine's next timeout.
    if (auto flushed = flush(); !flushed) return std::unexpected(flushed.error());
    return *chosen;
}

std::expected<void, TransportError> MediaSession::write_media(std::string_view mid, uint8_t pt, uint32_t rtp_time,
                                                              uint32_t clock_rate, std::span<const uint8_t> data,
                                                              uint32_t capture_low, uint32_t capture_high,
                                                              base::Instant now) {
    rtc::Engine::MediaWrite write;
    write.pt = pt;
    write.now = now;
    write.rtp_time = rtp_time;
    write.clock_rate = clock_rate;
    write.data = data;
    write.abs_capture_time = rtc::ntp_from_filetime(capture_low, capture_high);
    if (auto written = peer_->write_media(mid, write); !written)
        return std::unexpected(TransportError::rtc(written.error().text));
    // Ticking right after the write lets the engine produce its packets now; the caller's flush
    // collects them.
    if (auto ticked = peer_->handle_timeout(now); !ticked)
        return std::unexpected(TransportError::rtc(ticked.error().text));
    return {};
}

std::expected<void, TransportError> MediaSession::write_video(const VideoFrame& frame) {
    const size_t track = frame.track;
    const std::span<const uint8_t> data = frame.bytes;
    base::Instant now = base::now();
    // Before the connection, before the answer, or for an unknown track, the frame is dropped and
    // the call still succeeds.
    if (!connected_ || !video_send_.negotiated || track >= video_mids_.size()) return {};
    auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(now - created_at_).count();
    uint64_t micros = elapsed > 0 ? static_cast<uint64_t>(elapsed) : 0;
    // Microseconds since creation times 9/100 gives the 90 kHz clock: 1 s is 1,000,000 µs, or
    // 90,000 ticks. The cast keeps the low 32 bits, so the timestamp wraps.
    auto rtp_time = static_cast<uint32_t>(micros * 9 / 100);
    const std::string& mid = video_mids_[track];
    if (!peer_->has_media(mid)) return {};
    if (auto written = write_media(mid, video_send_.pt, rtp_time, 90000, data, frame.capture_time.low(),
                                   frame.capture_time.high(), now);
        !written)
        return written;
    counters.video_frames += 1;
    counters.video_bytes += data.size();
    if (frame.keyframe) {
        counters.keyframes += 1;
        // Requests for this track are held back while this keyframe is still being paced out.
        keyframe_hold_.keyframe_written(track, data.size(), now, pacer_.rate_bps());
    }
    if (auto flushed = flush(); !flushed) return flushed;
    // Sends only what is due now; the rest waits for later writes or for poll.
    pace();
    return {};
}

std::expected<void, TransportError> MediaSession::write_audio(std::span<const uint8_t> data, uint32_t rtp_time,
                                                              uint32_t capture_time_low, uint32_t capture_time_high) {
    // Unlike video, the caller supplies the 48 kHz RTP time.
    if (!audio_offered_ || !audio_send_.negotiated || !connected_) return {};
    base::Instant now = base::now();
    if (!peer_->has_media(audio_mid_)) return {};
    if (auto written = write_media(audio_mid_, audio_send_.pt, rtp_time, 48000, data, capture_time_low,
                                   capture_time_high, now);
        !written)
        return written;
    counters.audio_frames += 1;
    counters.audio_bytes += data.size();
    if (auto flushed = flush(); !flushed) return flushed;
    pace();
    return {};
}

void MediaSession::send_now(std::span<const uint8_t> datagram, const base::SocketAddress& destination) {
    if (drop.should_drop(datagram.size())) return;
    counters.datagrams_sent += 1;
    (void)socket_.send_to(datagram, destination);  // a refused datagram is lost, like a dropped one
}

// Drains the engine until it yields a timeout. Each datagram is counted if it is a retransmission,
// then queued in the pacer or sent at once. Events wait in pending_events_ until poll converts
// them, so events raised during a write reach the caller only at the next poll.
std::expected<void, TransportError> MediaSession::flush() {
    for (;;) {
        auto output = peer_->poll_output();
        if (!output) return std::unexpected(TransportError::rtc(output.error().text));
        if (auto* transmit = std::get_if<rtc::Transmit>(&*output)) {
            PacketKind kind = pacer_.classify(transmit->contents);
            if (kind == PacketKind::Retransmission) counters.retransmits += 1;
            if (pacer_.paces(kind))
                pacer_.enqueue(transmit->contents, transmit->destination, kind, base::now());
            else
                send_now(transmit->contents, transmit->destination);
        } else if (auto* timeout = std::get_if<base::Instant>(&*output)) {
            next_timeout_ = *timeout;
            return {};
        } else {
            pending_events_.push_back(std::get<rtc::Event>(*output));
        }
    }
}

void MediaSession::pace() {
    if (!pacer_.has_queued()) return;  // the common case between frames: no need for the time
    pacer_.pace(base::now(), [this](std::span<const uint8_t> datagram, const base::SocketAddress& destination) {
        send_now(datagram, destination);
    });
}

std::expected<void, TransportError> MediaSession::send_queued(base::Instant deadline) {
    std::vector<TransportEvent> ignored;  // nobody is listening any more
    // Each pass polls up to the next paced send or the deadline, whichever comes first. Clearing
    // the events each pass keeps poll from returning at once because of old ones.
    for (pace(); pacer_.has_queued() && base::now() < deadline; ignored.clear()) {
        if (auto polled = poll(std::min(deadline, pacer_.next_send()), ignored); !polled) return polled;
    }
    return {};
}

std::expected<void, TransportError> MediaSession::receive_once(base::Instant limit) {
    base::Instant now = base::now();
    // The socket waits to the microsecond; the floor keeps a limit already
    // passed from turning the loop into a spin.
    auto wait = std::chrono::ceil<std::chrono::microseconds>(limit - now);
    if (wait < 1ms) wait = 1ms;
    std::optional<base::Duration> timeout;
    if (std::chrono::ceil<std::chrono::milliseconds>(wait).count() <= std::numeric_limits<uint32_t>::max())
        timeout = wait;  // beyond 32 bits of milliseconds: no end
    if (auto set = socket_.set_receive_timeout(timeout); !set) return std::unexpected(TransportError::io(set.error()));

    auto received = socket_.receive(recv_buf_);
    if (!received) {
        // These end the pass as if nothing had arrived.
        if (harmless_receive_error(received.error())) return {};
        return std::unexpected(TransportError::io(received.error()));
    }
    if (!*received) return {};  // nothing this pass
    const Received& got = **received;
    // A datagram longer than our buffer can only be garbage for us; anyone can
    // send one, so it must not end the share.
    if (got.truncated) {
        counters.oversized_dropped += 1;
        return {};
    }
    std::span<const uint8_t> datagram(recv_buf_.data(), got.length);
    // Empty datagrams and ones the engine does not take are dropped quietly; only an accepted
    // datagram that the engine then fails on ends poll with an error.
    if (datagram.empty() || !rtc::Engine::accepts(datagram)) return {};
    if (auto handled = peer_->handle_receive(got.source, local_addr_, datagram, base::now()); !handled)
        return std::unexpected(TransportError::rtc(handled.error().text));
    return {};
}

// Connected sets connected_, and only an ICE disconnect clears it. Keyframe requests for an
// unknown mid are dropped uncounted; the others are counted and reported unless the track's hold
// is still running. The buffer is emptied after each call.
void MediaSession::turn_events_into(std::vector<TransportEvent>& events, base::Instant now) {
    for (const rtc::Event& event : pending_events_) {
        switch (event.kind) {
        case rtc::Event::Kind::Connected:
            connected_ = true;
            events.push_back(TransportEvent::connected());
            break;
        case rtc::Event::Kind::IceStateChange:
            if (event.ice_state == rtc::IceConnectionState::Disconnected) {
                connected_ = false;
                events.push_back(TransportEvent::disconnected());
            }
            break;
        case rtc::Event::Kind::KeyframeRequest: {
            auto found = std::find(video_mids_.begin(), video_mids_.end(), event.mid);
            if (found == video_mids_.end()) break;
            size_t track = static_cast<size_t>(found - video_mids_.begin());
            counters.keyframe_requests += 1;
            if (!keyframe_hold_.should_report(track, now)) {
                counters.ignored_requests += 1;
                break;
            }
            events.push_back(TransportEvent::keyframe_request(track));
            break;
        }
        case rtc::Event::Kind::Other:
            break;
        }
    }
    pending_events_.clear();
}

// Each pass paces, waits until the earliest of deadline, engine timeout and next paced send, ticks
// the engine when due, flushes, converts events and paces again. It returns after the first pass
// that yields events or reaches the deadline, so a deadline that has already passed still runs one
// pass.
std::expected<void, TransportError> MediaSession::poll(base::Instant deadline, std::vector<TransportEvent>& events) {
    for (;;) {
        pace();
        base::Instant limit = std::min(deadline, next_timeout_);
        // Without this, queued datagrams would wait for a received datagram or for the engine
        // timeout.
        if (pacer_.has_queued()) limit = std::min(limit, pacer_.next_send());
        if (auto received = receive_once(limit); !received) return received;

        base::Instant now = base::now();
        if (now >= next_timeout_) {
            if (auto ticked = peer_->handle_timeout(now); !ticked)
                return std::unexpected(TransportError::rtc(ticked.error().text));
        }
        if (auto flushed = flush(); !flushed) return flushed;
        turn_events_into(events, now);
        pace();
        if (!events.empty() || base::now() >= deadline) return {};
    }
}

}  // namespace transport
