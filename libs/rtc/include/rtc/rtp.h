#pragma once
// RTP packets (RFC 3550) with one-byte header extensions (RFC 8285): the
// media id, the transport-wide sequence number and abs-capture-time. The
// writer works in place on a caller's buffer so the send path allocates
// nothing.
#include "rtc/header_extensions.h"

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace rtc {

inline constexpr size_t kRtpHeaderSize = 12;

struct RtpHeader {
    uint8_t payload_type = 0;
    bool marker = false;
    uint16_t sequence_number = 0;
    uint32_t timestamp = 0;
    uint32_t ssrc = 0;
    friend bool operator==(const RtpHeader&, const RtpHeader&) = default;
};

// abs-capture-time: the capture instant as a 64-bit NTP timestamp (UQ32.32
// seconds since 1900), and optionally the sender's estimate of the offset
// between its clock and the capturer's (Q32.32).
struct AbsCaptureTime {
    uint64_t ntp_timestamp = 0;
    std::optional<int64_t> clock_offset;
    friend bool operator==(const AbsCaptureTime&, const AbsCaptureTime&) = default;
};

// A FILETIME (100 ns ticks since 1601) as an NTP timestamp; 0 before 1900.
uint64_t ntp_from_filetime(uint64_t ticks);
inline uint64_t ntp_from_filetime(uint32_t low, uint32_t high) {
    return ntp_from_filetime(uint64_t{high} << 32 | low);
}

// Values to write; an extension is written when its id is not 0 and it has a value.
struct HeaderExtensionValues {
    std::string_view mid;  // 1..16 bytes; empty: none
    std::optional<uint16_t> transport_sequence;
    std::optional<AbsCaptureTime> abs_capture_time;
};

// Header plus extension block size for these values.
size_t rtp_header_size(const HeaderExtensionIds& ids, const HeaderExtensionValues& values);

// Writes header, extensions, then `prefix` and `body` as the payload. Returns
// the packet's length, or 0 when `out` is too small.
size_t write_rtp(std::span<uint8_t> out, const RtpHeader& header, const HeaderExtensionIds& ids,
                 const HeaderExtensionValues& values, std::span<const uint8_t> prefix,
                 std::span<const uint8_t> body);

std::vector<uint8_t> write_rtp(const RtpHeader& header, const HeaderExtensionIds& ids,
                               const HeaderExtensionValues& values, std::span<const uint8_t> payload);

struct RtpPacket {
    RtpHeader header;
    std::string mid;
    std::optional<uint16_t> transport_sequence;
    std::optional<AbsCaptureTime> abs_capture_time;
    size_t header_size = 0;             // where the payload starts
    std::span<const uint8_t> payload;   // without padding
};

enum class RtpError { TooShort, BadVersion, BadExtension, BadPadding };
std::string_view to_string(RtpError error);
std::string debug_string(RtpError error);

// Reads a packet; extension values are read for the ids given.
std::expected<RtpPacket, RtpError> parse_rtp(std::span<const uint8_t> data, const HeaderExtensionIds& ids);

// RFC 7983 demultiplexing helpers on a datagram's first bytes.
bool looks_like_rtp_or_rtcp(std::span<const uint8_t> data);
bool looks_like_rtcp(std::span<const uint8_t> data);

}  // namespace rtc

#include <base/error_format.h>
LUMASPIRE_FORMAT_AS_DISPLAY(rtc::RtpError);
