#pragma once
// SDP for a send-only WebRTC sender: the offer writer and the answer reader.
//
// The offer (JSEP shape, RFC 8829/8866): one send-only video section per
// track, then an optional send-only Opus section, all in one BUNDLE group
// with rtcp-mux and rtcp-rsize, the same ICE credentials, fingerprint,
// setup:actpass and candidates in every section, and ONE header-extension id
// map shared by every section (mid = 1, transport-wide sequence = 3,
// abs-capture-time = 5). Video codec i gets payload type 96 + 2i with RTX at
// 97 + 2i; Opus is 111.
//
// The answer is first parsed (`parse_sdp`: a syntax problem is a parse
// error) and then checked against our offer (`accept_answer`: an answer that
// does not fit the offer is refused with the reason).
#include "rtc/ice_agent.h"
#include "rtc/header_extensions.h"
#include "rtc/ice_candidate.h"

#include <base/video_codec.h>

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace rtc {

inline constexpr uint8_t kOpusPayloadType = 111;

struct Fingerprint {
    std::string algorithm;  // "sha-256"
    std::vector<uint8_t> value;

    // "sha-256 AB:CD:..." as a=fingerprint carries it.
    std::string to_sdp() const;
    static std::optional<Fingerprint> parse(std::string_view text);
    friend bool operator==(const Fingerprint&, const Fingerprint&) = default;
};

enum class SdpErrorKind { Parse, Answer, NothingToOffer };

struct SdpError {
    SdpErrorKind kind = SdpErrorKind::Parse;
    std::string message;
};
std::string to_string(const SdpError& error);  // the message ("nothing to offer", ...)
std::string debug_string(const SdpError& error);

// ---- offer -----------------------------------------------------------------

struct OfferOptions {
    std::vector<base::VideoCodec> video_codecs;  // in preference order
    unsigned video_tracks = 1;                   // 0 counts as 1
    bool audio = false;
    IceCredentials ice;
    Fingerprint fingerprint;
    std::vector<IceCandidate> candidates;
};

struct OfferedCodec {
    std::string name;  // "VP8", "H264", "opus"
    uint8_t payload_type = 0;
    std::optional<uint8_t> rtx_payload_type;
    uint32_t clock_rate = 90000;
};

struct OfferedSection {
    std::string mid;
    bool is_video = true;
    uint32_t ssrc = 0;
    std::optional<uint32_t> rtx_ssrc;  // video only
    std::vector<OfferedCodec> codecs;
};

struct LocalDescription {
    std::string sdp;  // CRLF lines
    std::vector<OfferedSection> sections;
    std::vector<std::string> video_mids;
    std::optional<std::string> audio_mid;
    std::string cname;
    HeaderExtensionIds extensions = kOfferedExtensions;
};

// Fails only with NothingToOffer (no video codec and no audio).
std::expected<LocalDescription, SdpError> write_offer(const OfferOptions& options, const RandomSource& random);

// ---- parsed description ----------------------------------------------------

enum class Direction { SendRecv, SendOnly, RecvOnly, Inactive };

struct RtpMap {
    std::string name;
    uint32_t clock_rate = 0;
    uint16_t channels = 0;
};

struct ExtMap {
    uint8_t id = 0;
    std::string uri;
};

struct MediaDescription {
    std::string kind;  // "video", "audio", ...
    uint16_t port = 0;
    std::string protocol;
    std::vector<std::string> formats;
    std::optional<std::string> mid;
    Direction direction = Direction::SendRecv;
    std::map<uint8_t, RtpMap> rtpmaps;
    std::map<uint8_t, std::string> fmtps;
    std::map<uint8_t, std::vector<std::string>> feedback;  // "nack", "nack pli", "ccm fir", ...
    std::vector<ExtMap> extmaps;
    std::vector<IceCandidate> candidates;
    std::optional<std::string> ice_ufrag;
    std::optional<std::string> ice_pwd;
    std::optional<Fingerprint> fingerprint;
    std::optional<std::string> setup;
    bool rtcp_mux = false;
};

struct SessionDescription {
    std::optional<std::string> ice_ufrag;
    std::optional<std::string> ice_pwd;
    std::optional<Fingerprint> fingerprint;
    std::optional<std::string> setup;
    std::vector<std::vector<std::string>> bundle_groups;
    std::vector<MediaDescription> media;
};

std::expected<SessionDescription, SdpError> parse_sdp(std::string_view text);

// ---- answer ----------------------------------------------------------------

enum class DtlsRole { Client, Server };

struct Feedback {
    bool nack = false;
    bool pli = false;
    bool fir = false;
    bool remb = false;
    bool transport_cc = false;
};

// One row of the negotiated payload-type table.
struct NegotiatedCodec {
    std::string mid;
    std::string name;  // as the answer writes it
    uint8_t payload_type = 0;
    std::optional<uint8_t> rtx_payload_type;
    uint32_t clock_rate = 0;
    uint16_t channels = 0;
    std::string fmtp;
    Feedback feedback;
};

struct NegotiatedSection {
    std::string mid;
    bool is_video = true;
    bool accepted = false;  // port not 0 and the peer receives
};

struct RemoteDescription {
    IceCredentials ice;
    std::vector<IceCandidate> candidates;  // usable ones, duplicates removed
    Fingerprint fingerprint;
    DtlsRole our_dtls_role = DtlsRole::Server;
    std::vector<NegotiatedSection> sections;  // in offer order
    std::vector<NegotiatedCodec> codecs;      // accepted sections, answer order
    HeaderExtensionIds extensions;            // the ids the answer kept
};

// Checks an answer against our offer. Refused: a different number, order or
// kind of sections, another mid, a protocol other than UDP/TLS/RTP/SAVPF, a
// peer that sends (sendrecv/sendonly) into our send-only sections, a payload
// type or header extension we did not offer, no rtcp-mux, accepted sections
// outside one BUNDLE group, missing ICE credentials, a missing fingerprint
// and a setup other than active or passive.
std::expected<RemoteDescription, SdpError> accept_answer(const LocalDescription& offer,
                                                         const SessionDescription& answer);

}  // namespace rtc

#include <base/error_format.h>
LUMASPIRE_FORMAT_AS_DISPLAY(rtc::SdpError);
