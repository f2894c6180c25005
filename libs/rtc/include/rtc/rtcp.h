#pragma once
// RTCP (RFC 3550, RFC 4585, RFC 5104): what a sender writes (sender
// reports, SDES CNAME) and the feedback it reads: receiver reports, NACK,
// PLI, FIR, REMB and transport-wide congestion control feedback. Compound
// and reduced-size (RFC 5506) packets are both read.
#include <cstdint>
#include <expected>
#include <map>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace rtc {

struct ReportBlock {
    uint32_t ssrc = 0;
    uint8_t fraction_lost = 0;
    int32_t cumulative_lost = 0;  // 24-bit signed on the wire
    uint32_t highest_sequence = 0;
    uint32_t jitter = 0;
    uint32_t last_sender_report = 0;
    uint32_t delay_since_last_sender_report = 0;  // 1/65536 s
    friend bool operator==(const ReportBlock&, const ReportBlock&) = default;
};

struct SenderReport {
    uint32_t ssrc = 0;
    uint64_t ntp_timestamp = 0;
    uint32_t rtp_timestamp = 0;
    uint32_t packet_count = 0;
    uint32_t octet_count = 0;
    std::vector<ReportBlock> reports;
    friend bool operator==(const SenderReport&, const SenderReport&) = default;
};

struct ReceiverReport {
    uint32_t ssrc = 0;
    std::vector<ReportBlock> reports;
    friend bool operator==(const ReceiverReport&, const ReceiverReport&) = default;
};

struct SdesChunk {
    uint32_t ssrc = 0;
    std::string cname;
    friend bool operator==(const SdesChunk&, const SdesChunk&) = default;
};
struct Sdes {
    std::vector<SdesChunk> chunks;
    friend bool operator==(const Sdes&, const Sdes&) = default;
};

struct Bye {
    std::vector<uint32_t> ssrcs;
    friend bool operator==(const Bye&, const Bye&) = default;
};

// Generic NACK, expanded to the lost sequence numbers in packet order.
struct Nack {
    uint32_t sender_ssrc = 0;
    uint32_t media_ssrc = 0;
    std::vector<uint16_t> lost;
    friend bool operator==(const Nack&, const Nack&) = default;
};

struct Pli {
    uint32_t sender_ssrc = 0;
    uint32_t media_ssrc = 0;
    friend bool operator==(const Pli&, const Pli&) = default;
};

// Full intra request. A repeated request carries the same sequence number:
// see FirFilter.
struct FirEntry {
    uint32_t ssrc = 0;
    uint8_t sequence = 0;
    friend bool operator==(const FirEntry&, const FirEntry&) = default;
};
struct Fir {
    uint32_t sender_ssrc = 0;
    std::vector<FirEntry> entries;
    friend bool operator==(const Fir&, const Fir&) = default;
};

// Receiver-estimated maximum bitrate.
struct Remb {
    uint32_t sender_ssrc = 0;
    uint64_t bitrate_bps = 0;
    std::vector<uint32_t> ssrcs;
    friend bool operator==(const Remb&, const Remb&) = default;
};

// Transport-wide congestion control feedback. Nothing here adapts to it, so
// it is checked and summed up, never expanded packet by packet: one datagram
// can announce millions of packets.
struct TransportFeedback {
    uint32_t sender_ssrc = 0;
    uint32_t media_ssrc = 0;
    uint16_t base_sequence = 0;
    uint16_t status_count = 0;    // packets covered, from the base sequence number on
    uint16_t received_count = 0;  // of those, the ones that arrived
    int64_t reference_time_us = 0;  // 24-bit signed multiple of 64 ms
    uint8_t feedback_count = 0;
    friend bool operator==(const TransportFeedback&, const TransportFeedback&) = default;
};

using RtcpPacket = std::variant<SenderReport, ReceiverReport, Sdes, Bye, Nack, Pli, Fir, Remb, TransportFeedback>;

enum class RtcpError { TooShort, BadVersion, BadLength, BadPacket };
std::string_view to_string(RtcpError error);
std::string debug_string(RtcpError error);

// Reads every packet of a compound (or reduced-size) RTCP datagram. Packet
// types we do not use (APP, XR, other feedback) are skipped. Any malformed
// packet refuses the whole datagram.
std::expected<std::vector<RtcpPacket>, RtcpError> parse_rtcp(std::span<const uint8_t> data);

// Appends one packet. Transport feedback is read only: writing it does nothing.
void append_rtcp(std::vector<uint8_t>& out, const RtcpPacket& packet);

// Tells a new full intra request from a repeat of one already seen.
class FirFilter {
public:
    bool is_new(const FirEntry& entry);

private:
    std::map<uint32_t, uint8_t> last_;
};

}  // namespace rtc

#include <base/error_format.h>
LUMASPIRE_FORMAT_AS_DISPLAY(rtc::RtcpError);
