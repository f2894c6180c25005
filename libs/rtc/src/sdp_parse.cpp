/*
 * Parses SDP text line by line into a session description. Lines are split on LF with an optional
 * CR, and blank lines are skipped. Every other line must be a lowercase letter followed by "=",
 * and the first must be "v=0". Each "m=" line opens a new media section, and later attributes go
 * to the newest section. Before the first "m=", only group, ICE, fingerprint and setup attributes
 * are kept, at session level. Line types other than v, m and a are ignored.
 */
#include "rtc/sdp.h"

#include <fmt/format.h>

#include <charconv>

namespace rtc {
namespace {

// Line numbers are 1-based and count blank lines too.
std::unexpected<SdpError> parse_error(size_t line_number, std::string_view what) {
    return std::unexpected(SdpError{SdpErrorKind::Parse, fmt::format("line {}: {}", line_number, what)});
}

template <typename T>
std::optional<T> number(std::string_view text) {
    T value{};
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be the number: "12a" and "" are both rejected.
    if (ec != std::errc{} || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return value;
}

// Splits on runs of spaces and tabs, so "a  b\t" gives {"a", "b"}.
std::vector<std::string_view> words(std::string_view text) {
    std::vector<std::string_view> out;
    size_t at = 0;
    while (at < text.size()) {
        while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
        size_t end = at;
        while (end < text.size() && text[end] != ' ' && text[end] != '\t') ++end;
        if (end > at) out.push_back(text.substr(at, end - at));
        at = end;
    }
    return out;
}

std::optional<uint8_t> payload_type(std::string_view text) {
    auto pt = number<unsigned>(text);
    if (!pt || *pt > 127) return std::nullopt;
    return static_cast<uint8_t>(*pt);
}

// "96 VP8/90000" or "111 opus/48000/2".
std::optional<std::pair<uint8_t, RtpMap>> parse_rtpmap(std::string_view value) {
    auto space = value.find(' ');
    if (space == std::string_view::npos) return std::nullopt;
    auto pt = payload_type(value.substr(0, space));
    std::string_view rest = value.substr(space + 1);
    auto slash = rest.find('/');
    if (!pt || slash == std::string_view::npos || slash == 0) return std::nullopt;
    RtpMap map;
    map.name = std::string(rest.substr(0, slash));
    std::string_view clock = rest.substr(slash + 1);
    auto slash2 = clock.find('/');
    if (slash2 != std::string_view::npos) {
        auto channels = number<uint16_t>(clock.substr(slash2 + 1));
        if (!channels) return std::nullopt;
        map.channels = *channels;
        clock = clock.substr(0, slash2);
    }
    auto rate = number<uint32_t>(clock);
    if (!rate) return std::nullopt;
    map.clock_rate = *rate;
    return std::pair{*pt, map};
}

}  // namespace

std::expected<SessionDescription, SdpError> parse_sdp(std::string_view text) {
    SessionDescription session;
    MediaDescription* media = nullptr;
    bool seen_version = false;
    size_t line_number = 0;

    while (!text.empty()) {
        size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // A final line without a newline is still read.
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        ++line_number;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty()) continue;
        if (line.size() < 2 || line[1] != '=' || line[0] < 'a' || line[0] > 'z') return parse_error(line_number, "not a type=value line");
        char type = line[0];
        std::string_view value = line.substr(2);

        if (!seen_version) {
            if (type != 'v' || value != "0") return parse_error(line_number, "the description must begin with v=0");
            seen_version = true;
            continue;
        }
        if (type == 'm') {
            auto w = words(value);
            if (w.size() < 3) return parse_error(line_number, "incomplete m= line");
            MediaDescription m;
            m.kind = std::string(w[0]);
            // Only the part before any "/" is read, so "9/2" gives port 9.
            auto port = number<uint16_t>(w[1].substr(0, w[1].find('/')));
            if (!port) return parse_error(line_number, "bad port in m= line");
            m.port = *port;
            m.protocol = std::string(w[2]);
            for (size_t i = 3; i < w.size(); ++i) m.formats.emplace_back(w[i]);
            session.media.push_back(std::move(m));
            // The pointer is reset after every push_back, so it always points at the last element
            // even if the vector reallocates.
            media = &session.media.back();
            continue;
        }
        if (type != 'a') continue;

        // With no colon, the whole value is the name and `arg` is empty, as for "a=rtcp-mux".
        std::string_view name = value.substr(0, value.find(':'));
        std::string_view arg = name.size() < value.size() ? value.substr(name.size() + 1) : std::string_view{};

        if (name == "group") {
            auto w = words(arg);
            if (!w.empty() && w[0] == "BUNDLE") session.bundle_groups.emplace_back(w.begin() + 1, w.end());
        } else if (name == "ice-ufrag") {
            (media ? media->ice_ufrag : session.ice_ufrag) = std::string(arg);
        } else if (name == "ice-pwd") {
            (media ? media->ice_pwd : session.ice_pwd) = std::string(arg);
        } else if (name == "fingerprint") {
            auto f = Fingerprint::parse(arg);
            if (!f) return parse_error(line_number, "bad fingerprint");
            (media ? media->fingerprint : session.fingerprint) = std::move(f);
        } else if (name == "setup") {
            (media ? media->setup : session.setup) = std::string(arg);
        } else if (!media) {
            continue;  // other session-level attributes do not concern us
        } else if (name == "mid") {
            if (arg.empty()) return parse_error(line_number, "empty mid");
            media->mid = std::string(arg);
        } else if (name == "sendrecv") {
            media->direction = Direction::SendRecv;
        } else if (name == "sendonly") {
            media->direction = Direction::SendOnly;
        } else if (name == "recvonly") {
            media->direction = Direction::RecvOnly;
        } else if (name == "inactive") {
            media->direction = Direction::Inactive;
        } else if (name == "rtcp-mux") {
            media->rtcp_mux = true;
        } else if (name == "rtpmap") {
            // A repeated rtpmap or fmtp for the same payload type overwrites the earlier one,
            // while feedback lines add up.
            auto map = parse_rtpmap(arg);
            if (!map) return parse_error(line_number, "bad rtpmap");
            media->rtpmaps[map->first] = std::move(map->second);
        } else if (name == "fmtp" || name == "rtcp-fb") {
            auto space = arg.find(' ');
            if (space == std::string_view::npos) return parse_error(line_number, fmt::format("bad {}", name));
            std::string_view what = arg.substr(space + 1);
            // A "*" rtcp-fb applies to every numeric format already listed on this m= line; a "*"
            // fmtp is ignored.
            if (arg.substr(0, space) == "*") {
                if (name == "rtcp-fb")
                    for (const auto& f : media->formats)
                        if (auto pt = payload_type(f)) media->feedback[*pt].emplace_back(what);
                continue;
            }
            auto pt = payload_type(arg.substr(0, space));
            if (!pt) return parse_error(line_number, fmt::format("bad {}", name));
            if (name == "fmtp") media->fmtps[*pt] = std::string(what);
            else media->feedback[*pt].emplace_back(what);
        } else if (name == "extmap") {
            auto w = words(arg);
            if (w.size() < 2) return parse_error(line_number, "bad extmap");
            // An id may carry a "/direction" suffix, which is dropped; only ids 1..255 are
            // accepted.
            auto id = number<unsigned>(w[0].substr(0, w[0].find('/')));
            if (!id || *id == 0 || *id > 255) return parse_error(line_number, "bad extmap id");
            media->extmaps.push_back(ExtMap{static_cast<uint8_t>(*id), std::string(w[1])});
        } else if (name == "candidate") {
            // Candidates we cannot use (mDNS names, other transports) are skipped.
            if (auto c = parse_candidate(arg)) media->candidates.push_back(std::move(*c));
        }
    }
    // Reached when the text is empty or contains only blank lines.
    if (!seen_version) return std::unexpected(SdpError{SdpErrorKind::Parse, "empty description"});
    return session;
}

}  // namespace rtc
