#pragma once
// The WebRTC engine: one send-only, sans-IO session that ties ICE, DTLS,
// SRTP, SDP, RTP/RTCP and RTX together. It owns no socket and no thread: the
// caller feeds it received datagrams and the time, and takes out datagrams,
// its next timer instant and events.
#include <base/time.h>

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "rtc/header_extensions.h"
#include "rtc/ice_agent.h"
#include "rtc/random.h"
#include "base/socket_address.h"

namespace rtc {

enum class MediaKind { Audio, Video };

// One codec the engine may offer.
struct CodecSpec {
    MediaKind kind = MediaKind::Video;
    uint8_t pt = 0;
    std::string name;  // "VP8", "H264", "opus"
    uint32_t clock_rate = 90000;
    std::optional<uint8_t> channels;
    std::string fmtp;  // format parameters as one text, empty for none
    std::optional<uint8_t> rtx_pt;
    std::vector<std::string> feedback;  // "nack", "nack pli", "ccm fir", "goog-remb", "transport-cc"
};

struct ExtensionSpec {
    uint8_t id = 0;
    std::string uri;
};

struct EngineConfig {
    std::vector<CodecSpec> codecs;
    std::vector<ExtensionSpec> extensions;

    // The engine's defaults: VP8 (96, RTX 97), H.264 (98, RTX 99), Opus (111)
    // and the standard header extensions (mid, transport-wide sequence).
    static EngineConfig defaults();
    // The engine's own Opus parameters: 111, 48 kHz stereo, minptime=10;useinbandfec=1, transport-cc.
    static CodecSpec opus();
    // Maps `id` to `uri`, replacing whatever held that id or that uri.
    void set_extension(uint8_t id, std::string_view uri);
};

struct Event {
    enum class Kind {
        Connected,           // ICE and DTLS are up; media flows
        IceStateChange,      // `ice_state` holds the new state
        KeyframeRequest,     // the peer asked for a keyframe on `mid`
        Other,               // bitrate estimates and the like
    };
    Kind kind = Kind::Other;
    IceConnectionState ice_state = IceConnectionState::New;
    std::string mid;
    bool full_intra = false;  // FIR rather than PLI
};

// A datagram to send; the bytes stay valid until the next poll_output.
struct Transmit {
    base::SocketAddress source;
    base::SocketAddress destination;
    std::span<const uint8_t> contents;
};

using Output = std::variant<Transmit, base::Instant, Event>;

// The offer made and not yet answered.
struct PendingOffer {
    uint64_t id = 0;
};

struct PayloadParams {
    MediaKind kind = MediaKind::Video;
    uint8_t pt = 0;
    std::optional<uint8_t> rtx_pt;
    std::string name;
};

// A parsed answer, ready to accept.
struct Answer;

struct RtcError {
    std::string text;
};

class Engine {
public:
    // Checks the configuration: a payload type used twice or above 127, a
    // codec without a name or clock rate, or an extension id outside 1..14 is
    // a bug of the caller and a broken invariant.
    static std::unique_ptr<Engine> create(EngineConfig config, base::Instant now);
    // The same with a given random source and ICE timing, for tests.
    static std::unique_ptr<Engine> create(EngineConfig config, base::Instant now, RandomSource random,
                                          IceConfig ice);
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // The one local candidate. Refuses what cannot be a host candidate.
    std::expected<void, RtcError> add_local_candidate(const base::SocketAddress& address, std::string_view protocol);
    // A send-only media section; its media identifier.
    std::string add_media(MediaKind kind);
    bool has_media(std::string_view mid) const;
    // The offer's text and its pending state; none when nothing is to offer.
    std::optional<std::pair<std::string, PendingOffer>> create_offer();

    static std::expected<std::shared_ptr<const Answer>, std::string> parse_answer(std::string_view sdp);
    std::expected<void, RtcError> accept_answer(PendingOffer pending, const Answer& answer);
    // Payload types both sides agreed on, in the offer's order.
    std::vector<PayloadParams> payload_params() const;

    // One frame of media for section `mid`: packetised, extended, protected
    // and queued for the pacer of the caller.
    struct MediaWrite {
        uint8_t pt = 0;
        base::Instant now{};
        uint32_t rtp_time = 0;
        uint32_t clock_rate = 90000;
        std::span<const uint8_t> data;
        std::optional<uint64_t> abs_capture_time;  // NTP UQ32.32
    };
    std::expected<void, RtcError> write_media(std::string_view mid, const MediaWrite& write);

    // Whether a datagram is STUN, DTLS, RTP or RTCP (RFC 7983).
    static bool accepts(std::span<const uint8_t> datagram);
    std::expected<void, RtcError> handle_receive(const base::SocketAddress& source, const base::SocketAddress& destination,
                                                 std::span<const uint8_t> datagram, base::Instant now);
    std::expected<void, RtcError> handle_timeout(base::Instant now);
    // The next datagram or event; when none is left, the next timer instant.
    std::expected<Output, RtcError> poll_output();

    // The offer's DTLS fingerprint ("sha-256 AB:..."), for tests and tools.
    std::string local_fingerprint() const;

    struct Impl;

private:
    explicit Engine(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace rtc
