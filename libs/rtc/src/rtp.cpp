/*
 * Builds and parses RTP packets, including a one-byte header extension block that carries up to
 * three extensions (mid, transport-wide sequence, absolute capture time) under negotiated ids.
 * `rtp_header_size` and `write_rtp` both decide which extensions to emit with the same conditions
 * as `elements_size`, so the size they reserve and the bytes they write agree. `parse_rtp`
 * reverses this, returning views into the caller's buffer. The module also converts 100 ns
 * FILETIME-style ticks to 64-bit NTP time and offers cheap first-byte checks for sorting RTP from
 * RTCP.
 */
#include "rtc/rtp.h"

#include "base/enum_names.h"
#include "byte_io.h"

#include <cstring>

namespace rtc {
namespace {

using detail::read_u16;
using detail::read_u32;
using detail::read_u64;
using detail::write_u16;
using detail::write_u32;
using detail::write_u64;

// Profile value that marks the one-byte header extension form, where each element starts with a
// single id/length byte.
constexpr uint16_t kOneByteProfile = 0xBEDE;
constexpr uint64_t kSeconds1601To1900 = 9435484800ULL;
// Ticks are 100 ns units, so ten million of them make one second.
constexpr uint64_t kTicksPerSecond = 10'000'000ULL;

// Counts element bytes only: one id/length byte per element plus its value, excluding the 4-byte
// block header and word padding. A mid longer than 16 bytes is dropped because the 4-bit length
// field holds size minus one. Capture time is 8 bytes, or 16 with a clock offset.
size_t elements_size(const HeaderExtensionIds& ids, const HeaderExtensionValues& v) {
    size_t n = 0;
    if (ids.mid && !v.mid.empty() && v.mid.size() <= 16) n += 1 + v.mid.size();
    if (ids.transport_cc && v.transport_sequence) n += 3;
    if (ids.abs_capture_time && v.abs_capture_time) n += 1 + (v.abs_capture_time->clock_offset ? 16 : 8);
    return n;
}

}  // namespace

// Returns 0 for times before 1900, which NTP cannot express. Example: ticks = (kSeconds1601To1900
// + 1) * 10^7 + 5,000,000 gives 1 second and fraction (5,000,000 << 32) / 10^7 = 2^31, so the
// result is 1 << 32 | 0x80000000.
uint64_t ntp_from_filetime(uint64_t ticks) {
    uint64_t seconds = ticks / kTicksPerSecond;
    if (seconds < kSeconds1601To1900) return 0;
    uint64_t fraction = ((ticks % kTicksPerSecond) << 32) / kTicksPerSecond;
    return (seconds - kSeconds1601To1900) << 32 | fraction;
}

// Pads the elements to a 4-byte boundary and adds the 4-byte block header. Example: mid "0" (2
// bytes) plus transport sequence (3 bytes) is 5 bytes, rounded to 8, plus 4 gives 12 bytes over
// the fixed header. With no elements, no extension block is written at all.
size_t rtp_header_size(const HeaderExtensionIds& ids, const HeaderExtensionValues& values) {
    size_t elements = elements_size(ids, values);
    return kRtpHeaderSize + (elements ? 4 + ((elements + 3) & ~size_t{3}) : 0);
}

// Lays out the header, optional extension block, then prefix, then body. Returns the byte count
// written, or 0 when `out` is too small, in which case nothing is written.
size_t write_rtp(std::span<uint8_t> out, const RtpHeader& h, const HeaderExtensionIds& ids,
                 const HeaderExtensionValues& v, std::span<const uint8_t> prefix, std::span<const uint8_t> body) {
    size_t header_size = rtp_header_size(ids, v);
    size_t total = header_size + prefix.size() + body.size();
    if (out.size() < total) return 0;
    uint8_t* p = out.data();
    bool extended = header_size > kRtpHeaderSize;
    // Version 2 in the top two bits; padding and CSRC count stay zero.
    p[0] = static_cast<uint8_t>(0x80 | (extended ? 0x10 : 0));
    p[1] = static_cast<uint8_t>((h.marker ? 0x80 : 0) | (h.payload_type & 0x7F));
    write_u16(p + 2, h.sequence_number);
    write_u32(p + 4, h.timestamp);
    write_u32(p + 8, h.ssrc);
    if (extended) {
        uint8_t* e = p + kRtpHeaderSize;
        write_u16(e, kOneByteProfile);
        // The length field counts 32-bit words of element data and excludes the 4-byte block
        // header itself.
        write_u16(e + 2, static_cast<uint16_t>((header_size - kRtpHeaderSize - 4) / 4));
        uint8_t* at = e + 4;
        // These conditions must match `elements_size` exactly, or the written bytes would not fill
        // the size reserved for them.
        if (ids.mid && !v.mid.empty() && v.mid.size() <= 16) {
            *at++ = static_cast<uint8_t>(ids.mid << 4 | (v.mid.size() - 1));
            std::memcpy(at, v.mid.data(), v.mid.size());
            at += v.mid.size();
        }
        if (ids.transport_cc && v.transport_sequence) {
            *at++ = static_cast<uint8_t>(ids.transport_cc << 4 | 1);
            write_u16(at, *v.transport_sequence);
            at += 2;
        }
        if (ids.abs_capture_time && v.abs_capture_time) {
            bool offset = v.abs_capture_time->clock_offset.has_value();
            *at++ = static_cast<uint8_t>(ids.abs_capture_time << 4 | (offset ? 15 : 7));
            write_u64(at, v.abs_capture_time->ntp_timestamp);
            at += 8;
            if (offset) {
                write_u64(at, static_cast<uint64_t>(*v.abs_capture_time->clock_offset));
                at += 8;
            }
        }
        while (at < p + header_size) *at++ = 0;
    }
    if (!prefix.empty()) std::memcpy(p + header_size, prefix.data(), prefix.size());
    if (!body.empty()) std::memcpy(p + header_size + prefix.size(), body.data(), body.size());
    return total;
}

// The buffer is sized with the same `rtp_header_size` call, so the inner write cannot fail, and
// its return value can be ignored.
std::vector<uint8_t> write_rtp(const RtpHeader& header, const HeaderExtensionIds& ids,
                               const HeaderExtensionValues& values, std::span<const uint8_t> payload) {
    std::vector<uint8_t> out(rtp_header_size(ids, values) + payload.size());
    write_rtp(out, header, ids, values, {}, payload);
    return out;
}

constexpr auto kRtpErrors = base::enum_names<RtpError>(
    {
        {RtpError::TooShort, "TooShort", "truncated RTP packet"},
        {RtpError::BadVersion, "BadVersion", "not RTP version 2"},
        {RtpError::BadExtension, "BadExtension", "malformed RTP header extension"},
        {RtpError::BadPadding, "BadPadding", "malformed RTP padding"},
    },
    "RtpError", "RTP error");

std::string_view to_string(RtpError error) {
    return kRtpErrors.text(error);
}

std::string debug_string(RtpError error) {
    return std::string(kRtpErrors.name(error));
}

// The returned payload is a subspan of `d`, so it is only valid while the caller's buffer lives.
// CSRCs are skipped but not returned. Extension blocks with other profiles are skipped whole. If
// an element repeats, the last copy wins.
std::expected<RtpPacket, RtpError> parse_rtp(std::span<const uint8_t> d, const HeaderExtensionIds& ids) {
    if (d.size() < kRtpHeaderSize) return std::unexpected(RtpError::TooShort);
    if ((d[0] >> 6) != 2) return std::unexpected(RtpError::BadVersion);
    RtpPacket packet;
    packet.header.marker = (d[1] & 0x80) != 0;
    packet.header.payload_type = d[1] & 0x7F;
    packet.header.sequence_number = read_u16(&d[2]);
    packet.header.timestamp = read_u32(&d[4]);
    packet.header.ssrc = read_u32(&d[8]);
    // The low four bits of byte 0 give the CSRC count, each CSRC being 4 bytes.
    size_t at = kRtpHeaderSize + 4 * size_t(d[0] & 0x0F);
    if (at > d.size()) return std::unexpected(RtpError::TooShort);
    if (d[0] & 0x10) {
        if (d.size() - at < 4) return std::unexpected(RtpError::TooShort);
        uint16_t profile = read_u16(&d[at]);
        size_t length = 4 * size_t(read_u16(&d[at + 2]));
        size_t end = at + 4 + length;
        if (end > d.size()) return std::unexpected(RtpError::TooShort);
        if (profile == kOneByteProfile) {
            size_t e = at + 4;
            while (e < end) {
                uint8_t byte = d[e];
                // Zero bytes can fill the gap up to the word boundary; `write_rtp` pads with them.
                if (byte == 0) {  // padding between elements
                    ++e;
                    continue;
                }
                uint8_t id = byte >> 4;
                // The length field stores size minus one, so a nibble of 0 means 1 byte.
                size_t len = (byte & 0x0F) + 1u;
                if (id == 15) break;  // reserved: stop reading
                if (e + 1 + len > end) return std::unexpected(RtpError::BadExtension);
                const uint8_t* value = &d[e + 1];
                if (id == ids.mid) packet.mid.assign(reinterpret_cast<const char*>(value), len);
                else if (id == ids.transport_cc && len == 2) packet.transport_sequence = read_u16(value);
                else if (id == ids.abs_capture_time && (len == 8 || len == 16)) {
                    AbsCaptureTime t{read_u64(value), std::nullopt};
                    if (len == 16) t.clock_offset = static_cast<int64_t>(read_u64(value + 8));
                    packet.abs_capture_time = t;
                }
                e += 1 + len;
            }
        }
        at = end;
    }
    size_t end = d.size();
    if (d[0] & 0x20) {
        uint8_t padding = d.back();
        // The final byte counts padding bytes including itself; it may not be 0 or reach back into
        // the header. Example: 30 bytes, a 12-byte header and a last byte of 4 leave a 14-byte
        // payload.
        if (padding == 0 || padding > end - at) return std::unexpected(RtpError::BadPadding);
        end -= padding;
    }
    packet.header_size = at;
    packet.payload = d.subspan(at, end - at);
    return packet;
}

// First bytes 128..191 are exactly those whose top two bits encode version 2.
bool looks_like_rtp_or_rtcp(std::span<const uint8_t> d) { return d.size() >= 3 && d[0] >= 128 && d[0] <= 191; }

// Requires bit 0x40 set and 0x20 clear in the second byte: 200 passes, while 96, or 96 with the
// marker bit (224), does not.
bool looks_like_rtcp(std::span<const uint8_t> d) { return looks_like_rtp_or_rtcp(d) && (d[1] & 0x60) == 0x40; }

}  // namespace rtc
