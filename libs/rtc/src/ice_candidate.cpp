/*
 * Converts ICE candidates between an IceCandidate struct and the SDP "candidate:" text form, and
 * builds host candidates with their computed priority. write_candidate emits foundation,
 * component, transport, priority, address, port, "typ" and the type name, and adds raddr/rport
 * when a related address is set. parse_candidate accepts that same layout, with an optional "a="
 * prefix and trailing CR or spaces, and returns nullopt when any required field is malformed.
 * candidate_priority packs the type preference, local preference and component into one number,
 * and refuse_host_address screens addresses before they are offered as host candidates.
 */
#include "rtc/ice_candidate.h"

#include "base/enum_names.h"

#include <charconv>
#include <vector>

namespace rtc {
namespace {

// Runs of spaces are skipped, so "a  b " yields {"a","b"} and no empty words. The views point into
// text, which must outlive the result.
std::vector<std::string_view> split_spaces(std::string_view text) {
    std::vector<std::string_view> words;
    size_t at = 0;
    while (at < text.size()) {
        while (at < text.size() && text[at] == ' ') ++at;
        size_t end = text.find(' ', at);
        if (end == std::string_view::npos) end = text.size();
        if (end > at) words.push_back(text.substr(at, end - at));
        at = end;
    }
    return words;
}

// The whole text must be the number. from_chars fails on "" and on a value outside T's range, and
// the end check rejects a trailing part as in "12x".
template <typename T>
std::optional<T> parse_number(std::string_view text) {
    T value{};
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Only A to Z are folded, by adding 32. Every other byte must match exactly.
bool equals_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// A candidate line carries the bare address: a zone means nothing to the peer.
std::string candidate_ip(base::SocketAddress address) {
    // The address is a by-value copy, so clearing the zone here leaves the caller's address
    // untouched.
    address.scope_id = 0;
    return address.ip_text();
}

}  // namespace

// These are the same spellings parse_candidate matches, ignoring case, when it reads the type
// word.
constexpr auto kCandidateTypeNames = base::enum_names<CandidateType>(
    {
        {CandidateType::Host, "host"},
        {CandidateType::ServerReflexive, "srflx"},
        {CandidateType::PeerReflexive, "prflx"},
        {CandidateType::Relayed, "relay"},
    },
    "host");

std::string_view type_name(CandidateType type) {
    return kCandidateTypeNames.name(type);
}

// The order is host > prflx > srflx > relay, and the value fills the top byte of
// candidate_priority. The trailing return is reached only for a value outside the four
// enumerators.
uint8_t type_preference(CandidateType type) {
    switch (type) {
        case CandidateType::Host: return 126;
        case CandidateType::PeerReflexive: return 110;
        case CandidateType::ServerReflexive: return 100;
        case CandidateType::Relayed: return 0;
    }
    return 0;
}

// The component is clamped to 256 so the subtraction cannot underflow. Example: host, local
// preference 65535 and component 1 give 126<<24 | 65535<<8 | 255 = 2130706431.
uint32_t candidate_priority(CandidateType type, uint16_t local_preference, uint16_t component) {
    return (uint32_t(type_preference(type)) << 24) | (uint32_t(local_preference) << 8) |
           (256u - std::min<uint32_t>(component, 256));
}

// The foundation is "1" and the priority is 2130706431. All other fields keep IceCandidate's
// default values.
IceCandidate host_candidate(const base::SocketAddress& address) {
    return IceCandidate{
        .foundation = "1", .priority = candidate_priority(CandidateType::Host, 65535, 1), .address = address};
}

std::optional<std::string> refuse_host_address(const base::SocketAddress& a) {
    if (a.port == 0) return "host candidate without a port: " + to_string(a);
    if (!a.is_v6()) {
        bool unspecified = a.ip[0] == 0 && a.ip[1] == 0 && a.ip[2] == 0 && a.ip[3] == 0;
        bool broadcast = a.ip[0] == 255 && a.ip[1] == 255 && a.ip[2] == 255 && a.ip[3] == 255;
        // Masking the high nibble matches every first octet from 224 to 239.
        bool multicast = (a.ip[0] & 0xF0) == 224;
        bool link_local = a.ip[0] == 169 && a.ip[1] == 254;
        if (unspecified || broadcast || multicast || link_local)
            return "address not usable as a host candidate: " + a.ip_text();
        return std::nullopt;
    }
    bool unspecified = true;
    for (uint8_t b : a.ip) unspecified = unspecified && b == 0;
    if (unspecified || a.ip[0] == 0xFF) return "address not usable as a host candidate: " + a.ip_text();
    return std::nullopt;
}

std::string write_candidate(const IceCandidate& c) {
    std::string text = "candidate:" + c.foundation + " " + std::to_string(c.component) + " " + c.transport + " " +
                       std::to_string(c.priority) + " " + candidate_ip(c.address) + " " +
                       std::to_string(c.address.port) + " typ " + std::string(type_name(c.type));
    if (c.related) text += " raddr " + candidate_ip(*c.related) + " rport " + std::to_string(c.related->port);
    return text;
}

std::optional<IceCandidate> parse_candidate(std::string_view text) {
    // Both prefixes are optional, so either a bare attribute value or a full SDP line parses.
    if (text.starts_with("a=")) text.remove_prefix(2);
    if (text.starts_with("candidate:")) text.remove_prefix(10);
    while (!text.empty() && (text.back() == '\r' || text.back() == ' ')) text.remove_suffix(1);
    auto words = split_spaces(text);
    // Word order is foundation, component, transport, priority, address, port, "typ", type. The
    // "typ" word is matched case-sensitively, while the type word itself is not.
    if (words.size() < 8 || words[6] != "typ") return std::nullopt;

    IceCandidate c;
    c.foundation = std::string(words[0]);
    auto component = parse_number<uint16_t>(words[1]);
    auto priority = parse_number<uint32_t>(words[3]);
    auto port = parse_number<uint16_t>(words[5]);
    // The foundation must be 1 to 32 characters. A number that fails to parse or is out of range
    // rejects the whole line.
    if (!component || !priority || !port || c.foundation.empty() || c.foundation.size() > 32) return std::nullopt;
    c.component = *component;
    // The transport is stored lowercased, so "UDP" and "udp" read back alike.
    c.transport = std::string(words[2]);
    for (auto& ch : c.transport)
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch + 32);
    c.priority = *priority;
    auto address = base::SocketAddress::parse(words[4], *port);
    if (!address) return std::nullopt;
    c.address = *address;

    if (equals_ignoring_case(words[7], "host")) c.type = CandidateType::Host;
    else if (equals_ignoring_case(words[7], "srflx")) c.type = CandidateType::ServerReflexive;
    else if (equals_ignoring_case(words[7], "prflx")) c.type = CandidateType::PeerReflexive;
    else if (equals_ignoring_case(words[7], "relay")) c.type = CandidateType::Relayed;
    else return std::nullopt;

    std::optional<std::string_view> raddr;
    std::optional<uint16_t> rport;
    // Extensions are read as name/value pairs from word 8 onward. Unknown names are skipped, a
    // last word with no value is ignored, and a repeated name keeps its later value.
    for (size_t i = 8; i + 1 < words.size(); i += 2) {
        if (words[i] == "raddr") raddr = words[i + 1];
        if (words[i] == "rport") rport = parse_number<uint16_t>(words[i + 1]);
    }
    // related is set only when both raddr and rport are present and valid. A bad rport or raddr
    // leaves it empty while the candidate is still returned.
    if (raddr && rport) c.related = base::SocketAddress::parse(*raddr, *rport);
    return c;
}

}  // namespace rtc
