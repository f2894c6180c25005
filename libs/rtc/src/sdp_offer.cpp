/*
 * Writes the SDP offer and records what it offered so `accept_answer` can check the reply. It
 * builds one video section per requested track (one if zero are requested, none without video
 * codecs) and an optional Opus audio section. Mids are numbered from "0", video first, and all
 * sections go in one BUNDLE group. Each section repeats the same transport, extmap and send-only
 * attributes. The file also formats and parses DTLS fingerprints and SdpError text.
 */
#include "rtc/sdp.h"

#include <fmt/format.h>

#include <iterator>

namespace rtc {
namespace {

constexpr std::string_view kProtocol = "UDP/TLS/RTP/SAVPF";

std::string_view h264_fmtp() { return "level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42e01f"; }

// SDP lines end in CRLF.
void line(std::string& out, std::string_view text) {
    out += text;
    out += "\r\n";
}

// Every section gets the same candidates, credentials and fingerprint. Setup "actpass" leaves the
// DTLS role to the answerer, and `accept_answer` reads that role back.
void write_transport(std::string& out, const OfferOptions& options) {
    line(out, "c=IN IP4 0.0.0.0");
    line(out, "a=rtcp:9 IN IP4 0.0.0.0");
    for (const auto& candidate : options.candidates) line(out, "a=" + write_candidate(candidate));
    line(out, "a=end-of-candidates");
    line(out, "a=ice-ufrag:" + options.ice.ufrag);
    line(out, "a=ice-pwd:" + options.ice.pwd);
    line(out, "a=fingerprint:" + options.fingerprint.to_sdp());
    line(out, "a=setup:actpass");
}

// All three extensions are listed in every section; `accept_answer` refuses any answer that maps
// them to other ids.
void write_extmaps(std::string& out, const HeaderExtensionIds& ids) {
    line(out, fmt::format("a=extmap:{} {}", ids.mid, kMidUri));
    line(out, fmt::format("a=extmap:{} {}", ids.transport_cc, kTransportCcUri));
    line(out, fmt::format("a=extmap:{} {}", ids.abs_capture_time, kAbsCaptureTimeUri));
}

}  // namespace

// Draws random values in this order: cname, stream id, per-section SSRCs, session id, then one
// track id per section.
std::expected<LocalDescription, SdpError> write_offer(const OfferOptions& options, const RandomSource& random) {
    LocalDescription d;
    unsigned tracks = options.video_tracks == 0 ? 1 : options.video_tracks;
    if (options.video_codecs.empty()) tracks = 0;
    if (tracks == 0 && !options.audio) return std::unexpected(SdpError{SdpErrorKind::NothingToOffer, "nothing to offer"});

    d.cname = random_ice_chars(random, 16);
    std::string stream_id = random_ice_chars(random, 16);

    unsigned mid = 0;
    for (unsigned t = 0; t < tracks; ++t) {
        OfferedSection s;
        s.mid = std::to_string(mid++);
        s.ssrc = random_u32(random);
        s.rtx_ssrc = random_u32(random);
        // Codec i gets payload type 96 + 2i and RTX type 97 + 2i, so VP8 then H264 gives 96/97 and
        // 98/99. Each video codec therefore has an RTX type, which later dereferences rely on.
        for (size_t i = 0; i < options.video_codecs.size(); ++i) {
            s.codecs.push_back(OfferedCodec{std::string(base::sdp_name(options.video_codecs[i])),
                                            static_cast<uint8_t>(96 + 2 * i), static_cast<uint8_t>(97 + 2 * i),
                                            90000});
        }
        d.video_mids.push_back(s.mid);
        d.sections.push_back(std::move(s));
    }
    if (options.audio) {
        OfferedSection s;
        s.mid = std::to_string(mid++);
        s.is_video = false;
        s.ssrc = random_u32(random);
        s.codecs.push_back(OfferedCodec{"opus", kOpusPayloadType, std::nullopt, 48000});
        d.audio_mid = s.mid;
        d.sections.push_back(std::move(s));
    }

    std::string& out = d.sdp;
    line(out, "v=0");
    // The shift keeps the session id below 2^62.
    line(out, fmt::format("o=- {} 2 IN IP4 127.0.0.1", random_u64(random) >> 2));
    line(out, "s=-");
    line(out, "t=0 0");
    std::string group = "a=group:BUNDLE";
    for (const auto& s : d.sections) fmt::format_to(std::back_inserter(group), " {}", s.mid);
    line(out, group);
    line(out, "a=msid-semantic: WMS " + stream_id);

    for (const auto& s : d.sections) {
        std::string formats;
        for (const auto& c : s.codecs) {
            fmt::format_to(std::back_inserter(formats), " {}", c.payload_type);
            if (c.rtx_payload_type) fmt::format_to(std::back_inserter(formats), " {}", *c.rtx_payload_type);
        }
        line(out, fmt::format("m={} 9 {}{}", s.is_video ? "video" : "audio", kProtocol, formats));
        write_transport(out, options);
        line(out, "a=mid:" + s.mid);
        write_extmaps(out, d.extensions);
        line(out, "a=sendonly");
        std::string track_id = random_ice_chars(random, 16);
        line(out, fmt::format("a=msid:{} {}", stream_id, track_id));
        line(out, "a=rtcp-mux");
        line(out, "a=rtcp-rsize");
        for (const auto& c : s.codecs) {
            if (s.is_video) {
                line(out, fmt::format("a=rtpmap:{} {}/90000", c.payload_type, c.name));
                for (auto fb : {"goog-remb", "transport-cc", "ccm fir", "nack", "nack pli"})
                    line(out, fmt::format("a=rtcp-fb:{} {}", c.payload_type, fb));
                if (c.name == "H264") line(out, fmt::format("a=fmtp:{} {}", c.payload_type, h264_fmtp()));
                line(out, fmt::format("a=rtpmap:{} rtx/90000", *c.rtx_payload_type));
                line(out, fmt::format("a=fmtp:{} apt={}", *c.rtx_payload_type, c.payload_type));
            } else {
                line(out, fmt::format("a=rtpmap:{} opus/48000/2", c.payload_type));
                line(out, fmt::format("a=rtcp-fb:{} transport-cc", c.payload_type));
                line(out, fmt::format("a=fmtp:{} minptime=10;useinbandfec=1", c.payload_type));
            }
        }
        // The FID group pairs the primary SSRC with its RTX SSRC; only sections with an RTX SSRC
        // emit it.
        if (s.rtx_ssrc) line(out, fmt::format("a=ssrc-group:FID {} {}", s.ssrc, *s.rtx_ssrc));
        line(out, fmt::format("a=ssrc:{} cname:{}", s.ssrc, d.cname));
        line(out, fmt::format("a=ssrc:{} msid:{} {}", s.ssrc, stream_id, track_id));
        if (s.rtx_ssrc) {
            line(out, fmt::format("a=ssrc:{} cname:{}", *s.rtx_ssrc, d.cname));
            line(out, fmt::format("a=ssrc:{} msid:{} {}", *s.rtx_ssrc, stream_id, track_id));
        }
    }
    return d;
}

// Uppercase hex bytes joined by colons: algorithm "x" with bytes {0xAB, 0x01} gives "x AB:01".
std::string Fingerprint::to_sdp() const {
    std::string text = algorithm + " ";
    for (size_t i = 0; i < value.size(); ++i) {
        if (i > 0) text += ':';
        text += fmt::format("{:02X}", value[i]);
    }
    return text;
}

// Lowercases the algorithm and skips spaces before the hex. Bytes must be two hex digits each,
// separated by single colons. A trailing colon, a lone digit, or no bytes at all is rejected.
// Example: "SHA-256 ab:0F" gives "sha-256" and {0xAB, 0x0F}.
std::optional<Fingerprint> Fingerprint::parse(std::string_view text) {
    auto space = text.find(' ');
    if (space == std::string_view::npos || space == 0) return std::nullopt;
    Fingerprint f;
    f.algorithm = std::string(text.substr(0, space));
    for (auto& c : f.algorithm)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    std::string_view hex = text.substr(space + 1);
    while (!hex.empty() && hex.front() == ' ') hex.remove_prefix(1);
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    size_t at = 0;
    while (at < hex.size()) {
        if (at + 2 > hex.size()) return std::nullopt;
        int hi = nibble(hex[at]), lo = nibble(hex[at + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        f.value.push_back(static_cast<uint8_t>(hi << 4 | lo));
        at += 2;
        if (at < hex.size()) {
            if (hex[at] != ':') return std::nullopt;
            ++at;
            if (at == hex.size()) return std::nullopt;
        }
    }
    if (f.value.empty()) return std::nullopt;
    return f;
}

std::string to_string(const SdpError& error) { return error.message; }

std::string debug_string(const SdpError& error) {
    std::string_view kind = error.kind == SdpErrorKind::Parse    ? "Parse"
                            : error.kind == SdpErrorKind::Answer ? "Answer"
                                                                 : "NothingToOffer";
    // The `{:?}` format quotes and escapes the message.
    return fmt::format("SdpError {{ kind: {}, message: {:?} }}", kind, error.message);
}

}  // namespace rtc
