#pragma once
// ICE candidates (RFC 8445, RFC 8839): the SDP "candidate:" attribute both
// ways, candidate priorities and the host addresses the engine refuses.
#include "base/socket_address.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace rtc {

enum class CandidateType { Host, ServerReflexive, PeerReflexive, Relayed };

struct IceCandidate {
    std::string foundation;
    uint16_t component = 1;
    std::string transport = "udp";
    uint32_t priority = 0;
    base::SocketAddress address;
    CandidateType type = CandidateType::Host;
    std::optional<base::SocketAddress> related;
    friend bool operator==(const IceCandidate&, const IceCandidate&) = default;
};

std::string_view type_name(CandidateType type);  // "host", "srflx", "prflx", "relay"
uint8_t type_preference(CandidateType type);      // 126, 100, 110, 0

// (2^24)·type preference + (2^8)·local preference + (256 − component).
uint32_t candidate_priority(CandidateType type, uint16_t local_preference, uint16_t component);

// Our host candidate for a local address: foundation "1", component 1, udp.
IceCandidate host_candidate(const base::SocketAddress& address);

// Why an address cannot be a host candidate, or nothing when it can:
// IPv4 0.0.0.0, 255.255.255.255, 224.0.0.0/4 and 169.254.0.0/16; IPv6 the
// unspecified address and the multicast range; port 0.
std::optional<std::string> refuse_host_address(const base::SocketAddress& address);

// "candidate:1 1 udp 2130706431 192.0.2.1 5000 typ host" (no "a=").
std::string write_candidate(const IceCandidate& candidate);

// Reads the value of an a=candidate line, with or without the "candidate:"
// prefix. Unknown extension attributes (generation, network-cost...) are
// skipped. An address that is not numeric (an mDNS ".local" name) gives
// nothing: a sans-IO engine cannot resolve it.
std::optional<IceCandidate> parse_candidate(std::string_view text);

}  // namespace rtc
