/*
 * Implements a WebRTC sending engine that does no I/O of its own: the caller passes in received
 * datagrams, timer ticks and media frames along with the current time, then pulls datagrams,
 * events and the next deadline from poll_output. The expected order is add_media and
 * add_local_candidate, create_offer, parse_answer, then accept_answer with the matching
 * PendingOffer. Accepting creates the Dtls endpoint and starts ICE. ICE reaching Connected starts
 * DTLS, and DTLS keys create the SrtpSession that MediaSender needs before any media leaves. A
 * Connected event is raised once both ICE is connected and SRTP exists. From the peer only STUN,
 * DTLS and RTCP are read.
 */
#include "rtc/engine.h"

#include <base/invariant.h>
#include <fmt/format.h>

#include <algorithm>
#include <deque>
#include <map>

#include "dtls.h"
#include "dtls_certificate.h"
#include "engine_media.h"
#include "rtc/rtcp.h"
#include "rtc/rtp.h"
#include "rtc/sdp.h"
#include "rtc/stun.h"
#include "srtp_session.h"

namespace rtc {

using namespace std::chrono_literals;

// Holds a parsed answer behind an opaque type, so parse_answer can hand it out as a shared pointer
// for a later accept_answer.
struct Answer {
    SessionDescription description;
};

namespace {

// Caps the DTLS datagrams held before a pair is chosen and DTLS has started. Any beyond 16 are
// dropped.
constexpr size_t kMaxEarlyDtls = 16;
constexpr auto kReportInterval = 1s;
// With nothing else pending, poll_output asks to be woken this long after the latest time it has
// seen.
constexpr auto kIdleTimer = std::chrono::hours(1);
// Sent RTP packets' buffers kept for the next packets: as many as were ever
// queued at once (a large keyframe's), up to this many. Only the packets'
// own buffers go back: reports and consent checks come in buffers of their
// own, a few every second, and would make the pool grow for as long as a
// share runs.
constexpr size_t kMaxSpareBuffers = 256;
// Every check in check_config ends in broken_invariant with this message.
constexpr std::string_view kBadConfig = "WebRTC: the engine's configuration is not valid";

// A datagram queued to leave, with the local address it goes from and the peer address it goes to.
struct OutDatagram {
    base::SocketAddress source;
    base::SocketAddress destination;
    std::vector<uint8_t> bytes;
};

// The configuration must be one the offer writer can state as given.
OfferOptions check_config(const EngineConfig& config) {
    // Checks the configuration and derives the offer options. Any violation ends in
    // broken_invariant instead of returning, so a created Engine holds a valid configuration.
    OfferOptions options;
    std::vector<uint8_t> used;
    // Payload types must fit the 7-bit RTP field and be unique across codecs and their RTX types.
    auto claim = [&](uint8_t pt) {
        if (pt > 127 || std::find(used.begin(), used.end(), pt) != used.end()) base::broken_invariant(kBadConfig);
        used.push_back(pt);
    };
    for (const CodecSpec& codec : config.codecs) {
        if (codec.name.empty() || codec.clock_rate == 0) base::broken_invariant(kBadConfig);
        claim(codec.pt);
        if (codec.rtx_pt) claim(*codec.rtx_pt);
        if (codec.kind == MediaKind::Audio) {
            // Audio is accepted only as opus on kOpusPayloadType, and it only switches audio on in
            // the options.
            if (codec.name != "opus" || codec.pt != kOpusPayloadType) base::broken_invariant(kBadConfig);
            options.audio = true;
            continue;
        }
        auto parsed = base::parse_video_codec(codec.name);
        size_t i = options.video_codecs.size();
        // The i-th video codec must use payload type 96+2i with RTX 97+2i. For example, the second
        // video codec must be 98 with RTX 99, as in the defaults. Audio codecs do not advance i.
        if (!parsed || codec.pt != 96 + 2 * i || codec.rtx_pt != std::optional<uint8_t>(97 + 2 * i))
            base::broken_invariant(kBadConfig);
        options.video_codecs.push_back(*parsed);
    }
    for (const ExtensionSpec& ext : config.extensions) {
        // Ids 1 to 14 are the one-byte header extension range. Beyond that, each URI must sit at
        // the id the offer writer uses for it.
        if (ext.id < 1 || ext.id > 14) base::broken_invariant(kBadConfig);
        bool known = (ext.uri == kMidUri && ext.id == kOfferedExtensions.mid) ||
                     (ext.uri == kTransportCcUri && ext.id == kOfferedExtensions.transport_cc) ||
                     (ext.uri == kAbsCaptureTimeUri && ext.id == kOfferedExtensions.abs_capture_time);
        if (!known) base::broken_invariant(kBadConfig);
    }
    return options;
}

}  // namespace

// Holds all engine state. The order of the members matters to the constructor: config must be set
// before check_config reads it, and random before the ICE agent is built with it.
struct Engine::Impl {
    EngineConfig config;
    OfferOptions offer_options;
    RandomSource random;
    DtlsCertificate certificate;
    IceAgent ice;
    // The latest time passed in by any call. It is used when accept_answer has to run timers with
    // no time of its own.
    base::Instant last_now;

    // Media kinds in add_media order. The mid add_media returns is an index into this vector.
    std::vector<MediaKind> sections;
    uint64_t next_offer_id = 1;
    std::optional<uint64_t> outstanding_offer;
    std::optional<LocalDescription> offer;

    std::optional<RemoteDescription> remote;
    std::unique_ptr<Dtls> dtls;
    // Set once by start_dtls. DTLS datagrams and timeouts are handled only after this is set.
    bool dtls_started = false;
    // DTLS datagrams that arrived too early, kept with their source so start_dtls can keep only
    // those from the chosen remote.
    std::deque<std::pair<base::SocketAddress, std::vector<uint8_t>>> early_dtls;
    std::unique_ptr<SrtpSession> srtp;
    IceConnectionState ice_state = IceConnectionState::New;

    MediaSender media;
    base::Instant next_report;

    std::deque<OutDatagram> transmits;
    // Pool of packet buffers, shared with media through set_buffer_pool and refilled by
    // poll_output.
    std::vector<std::vector<uint8_t>> spare;
    // The datagram most recently returned by poll_output. Its buffer is kept until the next
    // poll_output, which recycles it or releases it.
    OutDatagram current;
    std::deque<Event> events;

    Impl(EngineConfig c, base::Instant now, RandomSource r, IceConfig ice_config)
        : config(std::move(c)),
          offer_options(check_config(config)),
          random(std::move(r)),
          certificate(make_certificate()),
          ice(IceCredentials::generate(random), random, ice_config),
          last_now(now),
          next_report(now) {
        // Media draws its packet buffers from spare, which this Impl owns alongside it.
        media.set_buffer_pool(&spare);
    }

    static DtlsCertificate make_certificate() {
        auto made = DtlsCertificate::generate();
        // Without a certificate no fingerprint can be offered, so failure here is fatal.
        if (!made) base::broken_invariant("WebRTC: no DTLS certificate could be made");
        return std::move(*made);
    }

    std::vector<uint8_t> take_buffer() {
        if (spare.empty()) return {};
        std::vector<uint8_t> buffer = std::move(spare.back());
        spare.pop_back();
        return buffer;
    }

    void queue_transmit(const base::SocketAddress& source, const base::SocketAddress& destination, std::vector<uint8_t> bytes) {
        transmits.push_back(OutDatagram{source, destination, std::move(bytes)});
    }

    // Moves ICE's outgoing datagrams onto the transmit queue and turns each state change into an
    // IceStateChange event; other ICE events are dropped. On Connected it also raises Connected if
    // SRTP already exists (ICE coming back after the handshake), then tries to start DTLS.
    void drain_ice(base::Instant now) {
        while (auto transmit = ice.poll_transmit())
            queue_transmit(transmit->source, transmit->destination, std::move(transmit->data));
        while (auto event = ice.poll_event()) {
            auto* changed = std::get_if<IceStateChanged>(&*event);
            if (changed == nullptr) continue;
            ice_state = changed->state;
            Event e;
            e.kind = Event::Kind::IceStateChange;
            e.ice_state = changed->state;
            events.push_back(e);
            if (changed->state == IceConnectionState::Connected) {
                if (srtp) events.push_back(Event{Event::Kind::Connected});
                start_dtls(now);
            }
        }
    }

    void start_dtls(base::Instant now) {
        // Starting needs an accepted answer (dtls), a selected pair, and no earlier start.
        // Otherwise this does nothing and a later Connected will try again.
        if (!dtls || dtls_started || !ice.selected_pair()) return;
        dtls_started = true;
        (void)dtls->start(now);
        // ClientHellos that came before our side chose its pair.
        auto pair = ice.selected_pair();
        // Replays early datagrams in arrival order. Those from any address other than the pair's
        // remote are discarded, and their results are ignored.
        while (!early_dtls.empty()) {
            auto [source, bytes] = std::move(early_dtls.front());
            early_dtls.pop_front();
            if (source == pair->remote) (void)dtls->handle_datagram(bytes, now);
        }
    }

    // Runs after every DTLS step. It sends whatever DTLS queued over the selected pair, even when
    // the step failed, so alerts can leave. Then it reports the error. When keys have just become
    // available, it creates the SRTP session and gives it to media. take_keys yields the keys only
    // once, so this happens once per handshake.
    std::expected<void, RtcError> after_dtls(std::expected<void, std::string> result) {
        if (auto pair = ice.selected_pair()) {
            // Without a selected pair the records stay in DTLS's queue until a later call.
            while (!dtls->outgoing().empty()) {
                queue_transmit(pair->local, pair->remote, std::move(dtls->outgoing().front()));
                dtls->outgoing().pop_front();
            }
        }
        if (!result) return std::unexpected(RtcError{result.error()});
        if (auto keys = dtls->take_keys()) {
            auto session = SrtpSession::create(*keys);
            if (!session) return std::unexpected(RtcError{session.error()});
            srtp = std::move(*session);
            media.set_srtp(srtp.get());
            if (ice_state == IceConnectionState::Connected) events.push_back(Event{Event::Kind::Connected});
        }
        return {};
    }

    // Copies the datagram because unprotect_rtcp opens it in place. Packets that fail to open or
    // parse are dropped without error. NACKs are answered through media's RTX history over the
    // selected pair. PLI becomes a KeyframeRequest for the stream's mid. FIR entries already seen
    // by fir_filter are skipped, and new ones give a KeyframeRequest with its last field set to
    // true. Any other packet raises an Other event.
    std::expected<void, RtcError> handle_rtcp(std::span<const uint8_t> datagram, base::Instant now) {
        if (!srtp) return {};
        std::vector<uint8_t> buffer(datagram.begin(), datagram.end());
        auto opened = srtp->unprotect_rtcp(buffer, buffer.size());
        if (!opened) return {};  // forged, replayed or not for us
        auto packets = parse_rtcp(std::span<const uint8_t>(buffer.data(), *opened));
        if (!packets) return {};
        for (const RtcpPacket& packet : *packets) {
            if (const auto* nack = std::get_if<Nack>(&packet)) {
                if (auto pair = ice.selected_pair()) {
                    media.resend(nack->media_ssrc, nack->lost, now, [&](std::vector<uint8_t>&& bytes) {
                        queue_transmit(pair->local, pair->remote, std::move(bytes));
                    });
                }
            } else if (const auto* pli = std::get_if<Pli>(&packet)) {
                if (auto mid = media.mid_of(pli->media_ssrc)) events.push_back(Event{Event::Kind::KeyframeRequest, {}, *mid});
            } else if (const auto* fir = std::get_if<Fir>(&packet)) {
                for (const FirEntry& entry : fir->entries) {
                    if (!fir_filter.is_new(entry)) continue;
                    if (auto mid = media.mid_of(entry.ssrc))
                        events.push_back(Event{Event::Kind::KeyframeRequest, {}, *mid, true});
                }
            } else {
                events.push_back(Event{Event::Kind::Other});
            }
        }
        return {};
    }

    // Remembers FIR entries already acted on, so a repeated request does not give a second
    // keyframe request.
    FirFilter fir_filter;
};

Engine::Engine(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Engine::~Engine() = default;

std::unique_ptr<Engine> Engine::create(EngineConfig config, base::Instant now) {
    // Uses the default random source and ICE settings.
    return create(std::move(config), now, crypto_random(), IceConfig{});
}

std::unique_ptr<Engine> Engine::create(EngineConfig config, base::Instant now, RandomSource random, IceConfig ice) {
    // OpenSSL is initialised before the certificate is generated in Impl's constructor.
    init_openssl();
    return std::unique_ptr<Engine>(new Engine(std::make_unique<Impl>(std::move(config), now, std::move(random), ice)));
}

std::expected<void, RtcError> Engine::add_local_candidate(const base::SocketAddress& address, std::string_view protocol) {
    // Only UDP candidates are accepted.
    if (protocol != "udp") return std::unexpected(RtcError{fmt::format("unknown candidate protocol {}", protocol)});
    auto added = impl_->ice.add_local_candidate(address);
    if (!added) return std::unexpected(RtcError{added.error()});
    return {};
}

std::string Engine::add_media(MediaKind kind) {
    impl_->sections.push_back(kind);
    // The mid is the section's index as a decimal string, so the first call returns "0".
    return std::to_string(impl_->sections.size() - 1);
}

bool Engine::has_media(std::string_view mid) const {
    // Once an offer exists, its sections' mids decide the answer. Before that, only the indices
    // add_media handed out count.
    if (impl_->offer) {
        return std::any_of(impl_->offer->sections.begin(), impl_->offer->sections.end(),
                           [&](const OfferedSection& s) { return s.mid == mid; });
    }
    for (size_t i = 0; i < impl_->sections.size(); ++i)
        if (std::to_string(i) == mid) return true;
    return false;
}

std::optional<std::pair<std::string, PendingOffer>> Engine::create_offer() {
    Impl& d = *impl_;
    OfferOptions options = d.offer_options;
    size_t video = static_cast<size_t>(std::count(d.sections.begin(), d.sections.end(), MediaKind::Video));
    bool audio = std::find(d.sections.begin(), d.sections.end(), MediaKind::Audio) != d.sections.end();
    // Sections come out videos first, then audio: mids follow that order.
    if (video == 0 || options.video_codecs.empty()) return std::nullopt;
    options.video_tracks = static_cast<unsigned>(video);
    options.audio = audio && options.audio;
    options.ice = d.ice.local_credentials();
    options.fingerprint = d.certificate.fingerprint();
    options.candidates = d.ice.local_candidates();
    auto written = write_offer(options, d.random);
    if (!written) return std::nullopt;
    d.offer = std::move(*written);
    // Every offer gets a new id. Only the latest can be answered, so a PendingOffer from an
    // earlier offer is refused.
    d.outstanding_offer = d.next_offer_id++;
    return std::pair<std::string, PendingOffer>(d.offer->sdp, PendingOffer{*d.outstanding_offer});
}

std::expected<std::shared_ptr<const Answer>, std::string> Engine::parse_answer(std::string_view sdp) {
    auto parsed = parse_sdp(sdp);
    if (!parsed) return std::unexpected(to_string(parsed.error()));
    auto answer = std::make_shared<Answer>();
    answer->description = std::move(*parsed);
    return answer;
}

std::expected<void, RtcError> Engine::accept_answer(PendingOffer pending, const Answer& answer) {
    Impl& d = *impl_;
    if (!d.outstanding_offer || *d.outstanding_offer != pending.id || !d.offer)
        return std::unexpected(RtcError{"no offer is waiting for an answer"});
    // Cleared before the answer is checked, so a rejected answer still uses up the offer and a
    // second accept_answer for it fails.
    d.outstanding_offer.reset();
    auto accepted = rtc::accept_answer(*d.offer, answer.description);
    if (!accepted) return std::unexpected(RtcError{to_string(accepted.error())});
    auto dtls = Dtls::create(d.certificate, accepted->our_dtls_role, accepted->fingerprint);
    if (!dtls) return std::unexpected(RtcError{dtls.error()});
    d.dtls = std::move(*dtls);
    d.ice.set_remote_credentials(accepted->ice);
    for (const IceCandidate& candidate : accepted->candidates) d.ice.add_remote_candidate(candidate);
    d.media.configure(*d.offer, *accepted, d.random);
    d.remote = std::move(*accepted);
    // Runs ICE's timer at the last known time so connectivity checks are queued now instead of at
    // the caller's next handle_timeout.
    d.ice.handle_timeout(d.last_now);
    d.drain_ice(d.last_now);
    return {};
}

std::vector<PayloadParams> Engine::payload_params() const {
    std::vector<PayloadParams> table;
    if (!impl_->remote) return table;
    // One entry per distinct payload type, taken from the first codec that uses it. The kind is
    // video when that codec's section is video.
    for (const NegotiatedCodec& codec : impl_->remote->codecs) {
        bool video = std::any_of(impl_->remote->sections.begin(), impl_->remote->sections.end(),
                                 [&](const NegotiatedSection& s) { return s.mid == codec.mid && s.is_video; });
        if (std::any_of(table.begin(), table.end(), [&](const PayloadParams& p) { return p.pt == codec.payload_type; }))
            continue;
        table.push_back(PayloadParams{video ? MediaKind::Video : MediaKind::Audio, codec.payload_type,
                                      codec.rtx_payload_type, codec.name});
    }
    return table;
}

std::expected<void, RtcError> Engine::write_media(std::string_view mid, const MediaWrite& write) {
    Impl& d = *impl_;
    // Time never goes back: an older timestamp leaves last_now as it is.
    d.last_now = std::max(d.last_now, write.now);
    auto pair = d.ice.selected_pair();
    // Frames written before SRTP and a selected pair exist are dropped with success.
    if (!d.srtp || !pair) return {};  // not connected, or consent lost: nothing leaves
    auto sent = d.media.write(mid, write, [&](std::vector<uint8_t>&& packet) {
        d.queue_transmit(pair->local, pair->remote, std::move(packet));
    });
    if (!sent) return std::unexpected(RtcError{sent.error()});
    return {};
}

bool Engine::accepts(std::span<const uint8_t> datagram) {
    // Sorts by first byte. 0 or 1 with more than 19 bytes is treated as STUN (a STUN header is 20
    // bytes). 20 to 63 is DTLS. 128 to 191 with at least 3 bytes is RTP or RTCP.
    if (datagram.empty()) return false;
    uint8_t first = datagram[0];
    if (first <= 1) return datagram.size() > 19;
    if (first >= 20 && first <= 63) return true;
    if (first >= 128 && first <= 191) return datagram.size() >= 3;
    return false;
}

std::expected<void, RtcError> Engine::handle_receive(const base::SocketAddress& source, const base::SocketAddress& destination,
                                                     std::span<const uint8_t> datagram, base::Instant now) {
    Impl& d = *impl_;
    d.last_now = std::max(d.last_now, now);
    // An empty datagram counts as first byte 0. looks_like_stun then turns it away, but ICE is
    // still drained.
    uint8_t first = datagram.empty() ? 0 : datagram[0];
    if (first <= 3) {
        if (looks_like_stun(datagram)) d.ice.handle_datagram(datagram, source, destination, now);
        d.drain_ice(now);
        return {};
    }
    if (first >= 20 && first <= 63) {
        if (!d.dtls) return {};
        auto pair = d.ice.selected_pair();
        // Until a pair is chosen and DTLS has started, datagrams are kept for start_dtls, up to
        // kMaxEarlyDtls.
        if (!pair || !d.dtls_started) {
            if (d.early_dtls.size() < kMaxEarlyDtls)
                d.early_dtls.emplace_back(source, std::vector<uint8_t>(datagram.begin(), datagram.end()));
            return {};
        }
        // DTLS only from the peer ICE has proven.
        if (source != pair->remote) return {};
        return d.after_dtls(d.dtls->handle_datagram(datagram, now));
    }
    // Bits 0x60 of the second byte equal to 0x40 mark RTCP. For example, a sender report's type
    // 200 (0xC8) gives 0x40, while RTP with payload type 96 gives 0x60 with or without the marker
    // bit.
    if (first >= 128 && first <= 191 && datagram.size() >= 2 && (datagram[1] & 0x60) == 0x40)
        return d.handle_rtcp(datagram, now);
    return {};  // RTP from the peer: we only send
}

// Runs ICE first, so a pair selected now can start DTLS before DTLS's own timer and the report
// check run.
std::expected<void, RtcError> Engine::handle_timeout(base::Instant now) {
    Impl& d = *impl_;
    d.last_now = std::max(d.last_now, now);
    d.ice.handle_timeout(now);
    d.drain_ice(now);
    if (d.dtls && d.dtls_started) {
        if (auto result = d.after_dtls(d.dtls->handle_timeout(now)); !result) return result;
    }
    if (d.srtp && now >= d.next_report) {
        // Reports are due every second once SRTP exists. The deadline moves on even when no pair
        // is selected and nothing is sent.
        d.next_report = now + kReportInterval;
        if (auto pair = d.ice.selected_pair()) {
            d.media.write_reports(now, [&](std::vector<uint8_t>&& packet) {
                d.queue_transmit(pair->local, pair->remote, std::move(packet));
            });
        }
    }
    return {};
}

std::expected<Output, RtcError> Engine::poll_output() {
    Impl& d = *impl_;
    // Before handing out the next datagram, the previous buffer goes back to the pool if it has
    // packet size and the pool holds fewer than kMaxSpareBuffers. Otherwise it is released.
    if (d.current.bytes.capacity() > 0) {
        if (MediaSender::is_packet_buffer(d.current.bytes) && d.spare.size() < kMaxSpareBuffers) {
            d.current.bytes.clear();
            d.spare.push_back(std::move(d.current.bytes));
        }
        d.current.bytes = {};
    }
    // Queued datagrams come before events, and events come before a deadline.
    if (!d.transmits.empty()) {
        d.current = std::move(d.transmits.front());
        d.transmits.pop_front();
        return Output{Transmit{d.current.source, d.current.destination, d.current.bytes}};
    }
    if (!d.events.empty()) {
        Event event = std::move(d.events.front());
        d.events.pop_front();
        return Output{std::move(event)};
    }
    // The deadline is the earliest of last_now plus one hour, ICE's timer, DTLS's timer once
    // started, and the next report once SRTP exists.
    base::Instant next = d.last_now + kIdleTimer;
    if (auto ice = d.ice.poll_timeout()) next = std::min(next, *ice);
    if (d.dtls && d.dtls_started)
        if (auto dtls = d.dtls->next_timeout()) next = std::min(next, *dtls);
    if (d.srtp) next = std::min(next, d.next_report);
    return Output{next};
}

std::string Engine::local_fingerprint() const { return impl_->certificate.fingerprint().to_sdp(); }

}  // namespace rtc
