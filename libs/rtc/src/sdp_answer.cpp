/*
 * Checks a parsed SDP answer against the offer from `write_offer` and builds the remote
 * description. Sections pair up by position and must keep the offer's kind and mid. Since every
 * section is offered send-only, an answer may only receive (accepted) or be inactive or port 0
 * (not accepted). Each accepted section must use the offered protocol, rtcp-mux, a subset of the
 * offered payload types under the same codec names, and the offered extension ids. Transport data
 * (ICE, fingerprint, setup) comes from the first accepted section, falling back to session level.
 * When more than one section is accepted, one BUNDLE group must cover them all.
 */
#include "rtc/sdp.h"

#include "base/enum_names.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>

namespace rtc {
namespace {

std::unexpected<SdpError> refuse(std::string message) {
    return std::unexpected(SdpError{SdpErrorKind::Answer, std::move(message)});
}

constexpr auto kDirectionNames = base::enum_names<Direction>(
    {
        {Direction::SendRecv, "sendrecv"},
        {Direction::SendOnly, "sendonly"},
        {Direction::RecvOnly, "recvonly"},
        {Direction::Inactive, "inactive"},
    },
    "?");

std::string_view direction_name(Direction d) {
    return kDirectionNames.name(d);
}

// ASCII-only case-insensitive comparison, so "vp8" equals "VP8".
bool same_name(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
               return lower(x) == lower(y);
           });
}

// Reads the digits after the first "apt=" in the text, and parsing stops at the first non-digit,
// so "apt=96;x=1" gives 96. Values above 127 are rejected.
std::optional<uint8_t> apt_of(std::string_view fmtp) {
    auto at = fmtp.find("apt=");
    if (at == std::string_view::npos) return std::nullopt;
    std::string_view rest = fmtp.substr(at + 4);
    unsigned value = 0;
    auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
    if (ec != std::errc{} || value > 127) return std::nullopt;
    return static_cast<uint8_t>(value);
}

// Exact string matches only: "nack pli" sets `pli` but not `nack`. Unknown feedback types are
// ignored.
Feedback feedback_of(const MediaDescription& m, uint8_t pt) {
    Feedback f;
    auto it = m.feedback.find(pt);
    if (it == m.feedback.end()) return f;
    for (const auto& fb : it->second) {
        if (fb == "nack") f.nack = true;
        else if (fb == "nack pli") f.pli = true;
        else if (fb == "ccm fir") f.fir = true;
        else if (fb == "goog-remb") f.remb = true;
        else if (fb == "transport-cc") f.transport_cc = true;
    }
    return f;
}

// Matches either a primary or an RTX payload type. `is_rtx` is written only when a codec is found.
const OfferedCodec* offered_codec(const OfferedSection& s, uint8_t pt, bool& is_rtx) {
    for (const auto& c : s.codecs) {
        if (c.payload_type == pt) {
            is_rtx = false;
            return &c;
        }
        if (c.rtx_payload_type == pt) {
            is_rtx = true;
            return &c;
        }
    }
    return nullptr;
}

}  // namespace

std::expected<RemoteDescription, SdpError> accept_answer(const LocalDescription& offer,
                                                         const SessionDescription& answer) {
    if (answer.media.size() != offer.sections.size())
        return refuse(fmt::format("the answer has {} media sections, the offer had {}", answer.media.size(),
                                  offer.sections.size()));
    RemoteDescription remote;
    bool first_accepted = true;
    std::vector<std::string> accepted_mids;
    const MediaDescription* transport = nullptr;

    for (size_t i = 0; i < offer.sections.size(); ++i) {
        const OfferedSection& s = offer.sections[i];
        const MediaDescription& m = answer.media[i];
        std::string_view kind = s.is_video ? "video" : "audio";
        if (m.kind != kind) return refuse(fmt::format("answer section {} is {}, the offer's is {}", i, m.kind, kind));
        if (!m.mid) return refuse(fmt::format("answer section {} has no mid", i));
        if (*m.mid != s.mid) return refuse(fmt::format("answer section {} has mid {}, the offer's is {}", i, *m.mid, s.mid));

        NegotiatedSection section{s.mid, s.is_video, false};
        // Port 0 rejects the section; it stays listed but unaccepted.
        if (m.port != 0) {
            if (m.direction == Direction::SendRecv || m.direction == Direction::SendOnly)
                return refuse(fmt::format("answer section {} is {} for a send-only offer", s.mid,
                                          direction_name(m.direction)));
            // Inactive with a nonzero port is kept as not accepted rather than refused.
            section.accepted = m.direction == Direction::RecvOnly;
        }
        remote.sections.push_back(section);
        if (!section.accepted) continue;

        if (m.protocol != "UDP/TLS/RTP/SAVPF")
            return refuse(fmt::format("answer section {} uses protocol {}", s.mid, m.protocol));
        if (!m.rtcp_mux) return refuse(fmt::format("answer section {} lacks rtcp-mux", s.mid));

        // Payload types: a subset of ours, with the same codecs.
        std::vector<NegotiatedCodec> rows;
        // RTX entries are collected and attached after the loop, because an RTX format may be
        // listed before its primary codec.
        std::vector<std::pair<uint8_t, uint8_t>> rtx;  // (rtx pt, apt)
        for (const auto& format : m.formats) {
            unsigned pt = 0;
            auto [end, ec] = std::from_chars(format.data(), format.data() + format.size(), pt);
            if (ec != std::errc{} || end != format.data() + format.size() || pt > 127)
                return refuse(fmt::format("answer section {} has format {}", s.mid, format));
            bool is_rtx = false;
            const OfferedCodec* codec = offered_codec(s, static_cast<uint8_t>(pt), is_rtx);
            if (!codec) return refuse(fmt::format("answer payload type {} was not offered", pt));
            auto map = m.rtpmaps.find(static_cast<uint8_t>(pt));
            std::string_view name = map != m.rtpmaps.end() ? std::string_view(map->second.name) : std::string_view{};
            if (is_rtx) {
                if (!same_name(name, "rtx")) return refuse(fmt::format("answer payload type {} is not rtx", pt));
                auto fmtp = m.fmtps.find(static_cast<uint8_t>(pt));
                auto apt = fmtp != m.fmtps.end() ? apt_of(fmtp->second) : std::nullopt;
                if (!apt || *apt != codec->payload_type)
                    return refuse(fmt::format("answer rtx payload type {} has no matching apt", pt));
                rtx.emplace_back(static_cast<uint8_t>(pt), *apt);
                continue;
            }
            if (!same_name(name, codec->name))
                return refuse(fmt::format("answer payload type {} is {}, the offer's is {}", pt,
                                          name.empty() ? "unnamed" : name, codec->name));
            NegotiatedCodec row;
            row.mid = s.mid;
            row.name = std::string(name);
            row.payload_type = static_cast<uint8_t>(pt);
            row.clock_rate = map->second.clock_rate;
            row.channels = map->second.channels;
            if (auto f = m.fmtps.find(static_cast<uint8_t>(pt)); f != m.fmtps.end()) row.fmtp = f->second;
            row.feedback = feedback_of(m, row.payload_type);
            rows.push_back(std::move(row));
        }
        // A section holding only RTX payload types is refused as well.
        if (rows.empty()) return refuse(fmt::format("answer section {} accepts no codec", s.mid));
        for (auto& row : rows)
            for (auto [rtx_pt, apt] : rtx)
                if (apt == row.payload_type) row.rtx_payload_type = rtx_pt;
        remote.codecs.insert(remote.codecs.end(), rows.begin(), rows.end());

        // Header extensions: only ours, with our ids; in use when every accepted section keeps them.
        HeaderExtensionIds kept;
        for (const auto& e : m.extmaps) {
            uint8_t* slot = nullptr;
            uint8_t offered = 0;
            if (e.uri == kMidUri) slot = &kept.mid, offered = offer.extensions.mid;
            else if (e.uri == kTransportCcUri) slot = &kept.transport_cc, offered = offer.extensions.transport_cc;
            else if (e.uri == kAbsCaptureTimeUri) slot = &kept.abs_capture_time, offered = offer.extensions.abs_capture_time;
            if (!slot) return refuse(fmt::format("answer adds header extension {}", e.uri));
            if (e.id != offered)
                return refuse(fmt::format("answer maps header extension {} to id {}, the offer to {}", e.uri, e.id, offered));
            *slot = e.id;
        }
        // The first accepted section sets the baseline and supplies transport data. Later sections
        // zero any id they disagree on. For example, if the first keeps transport_cc 3 and the
        // second omits it, transport_cc becomes 0 for the session.
        if (first_accepted) {
            remote.extensions = kept;
            transport = &m;
        } else {
            if (remote.extensions.mid != kept.mid) remote.extensions.mid = 0;
            if (remote.extensions.transport_cc != kept.transport_cc) remote.extensions.transport_cc = 0;
            if (remote.extensions.abs_capture_time != kept.abs_capture_time) remote.extensions.abs_capture_time = 0;
        }
        first_accepted = false;
        accepted_mids.push_back(s.mid);
        // Candidates are merged across sections, deduplicated by address and transport, and only
        // UDP component 1 is kept.
        for (const auto& c : m.candidates) {
            bool known = std::any_of(remote.candidates.begin(), remote.candidates.end(), [&](const IceCandidate& k) {
                return k.address == c.address && k.transport == c.transport;
            });
            if (!known && c.transport == "udp" && c.component == 1) remote.candidates.push_back(c);
        }
    }
    if (!transport) return refuse("the answer accepts no media section");

    if (accepted_mids.size() > 1) {
        bool bundled = std::any_of(answer.bundle_groups.begin(), answer.bundle_groups.end(), [&](const auto& group) {
            return std::all_of(accepted_mids.begin(), accepted_mids.end(), [&](const std::string& mid) {
                return std::find(group.begin(), group.end(), mid) != group.end();
            });
        });
        if (!bundled) return refuse("the answer does not bundle its media sections");
    }

    // Media-level values take precedence over session-level ones.
    auto ufrag = transport->ice_ufrag ? transport->ice_ufrag : answer.ice_ufrag;
    auto pwd = transport->ice_pwd ? transport->ice_pwd : answer.ice_pwd;
    if (!ufrag || !pwd || ufrag->empty() || pwd->empty()) return refuse("the answer has no ICE credentials");
    remote.ice = IceCredentials{*ufrag, *pwd};

    auto fingerprint = transport->fingerprint ? transport->fingerprint : answer.fingerprint;
    if (!fingerprint) return refuse("the answer has no fingerprint");
    remote.fingerprint = *fingerprint;

    auto setup = transport->setup ? transport->setup : answer.setup;
    // The answerer's role decides ours: active means we act as the DTLS server, passive as the
    // client. "actpass" or a missing value is refused.
    if (setup == "active") remote.our_dtls_role = DtlsRole::Server;
    else if (setup == "passive") remote.our_dtls_role = DtlsRole::Client;
    else return refuse(fmt::format("the answer has setup {}", setup.value_or("missing")));
    return remote;
}

}  // namespace rtc
