/*
 * Parses and builds RTCP compound datagrams. parse_rtcp walks the packet headers, checks version,
 * length and padding, and passes each body to read_packet. read_packet decodes SR, RR, SDES, BYE,
 * NACK, transport-wide feedback, PLI, FIR and REMB into RtcpPacket variants and skips other types,
 * while any structural error fails the whole datagram. append_rtcp writes one variant using
 * begin_packet, which leaves the length at zero, and end_packet, which pads and fills it in, so
 * the two must bracket every packet. FirFilter remembers each SSRC's last FIR sequence.
 */
#include "rtc/rtcp.h"

#include "base/enum_names.h"
#include "byte_io.h"

#include <algorithm>
#include <cstring>
#include <optional>

namespace rtc {
namespace {

using detail::read_u16;
using detail::read_u24;
using detail::read_u32;
using detail::read_u64;
using detail::write_u16;
using detail::write_u24;
using detail::write_u32;
using detail::write_u64;

enum PacketType : uint8_t { kSr = 200, kRr = 201, kSdes = 202, kBye = 203, kRtpfb = 205, kPsfb = 206 };
constexpr uint8_t kCname = 1;

// Sign-extends bit 23: 0xFFFFFF becomes -1 and 0x800000 becomes -8388608.
int32_t signed24(uint32_t v) { return (v & 0x800000) ? static_cast<int32_t>(v | 0xFF000000u) : static_cast<int32_t>(v); }

// Each block is 24 bytes, and count is the 5-bit header field, so it is at most 31. Size is
// checked before anything is pushed, and bytes after the blocks are ignored.
bool read_blocks(std::span<const uint8_t> body, size_t count, std::vector<ReportBlock>& out) {
    if (body.size() < count * 24) return false;
    for (size_t i = 0; i < count; ++i) {
        const uint8_t* p = &body[i * 24];
        out.push_back(ReportBlock{read_u32(p), p[4], signed24(read_u24(p + 5)), read_u32(p + 8), read_u32(p + 12),
                                  read_u32(p + 16), read_u32(p + 20)});
    }
    return true;
}

// Each chunk is an SSRC followed by type/length/text items, ended by a zero type byte and padded
// to 4 bytes. Only CNAME text is kept, and a later CNAME overwrites an earlier one.
std::optional<Sdes> read_sdes(std::span<const uint8_t> body, size_t count) {
    Sdes sdes;
    size_t at = 0;
    for (size_t c = 0; c < count; ++c) {
        // at never exceeds body.size() here, because the check after each chunk guarantees it, so
        // the subtraction cannot wrap.
        if (body.size() - at < 4) return std::nullopt;
        SdesChunk chunk{read_u32(&body[at]), {}};
        at += 4;
        while (true) {
            if (at >= body.size()) return std::nullopt;
            uint8_t type = body[at];
            if (type == 0) {
                // Example: a terminator at offset 8 moves at to 12, skipping it plus three pad
                // bytes. A terminator at 9 also moves at to 12.
                at = (at + 4) & ~size_t{3};  // the end item pads the chunk to 32 bits
                break;
            }
            // The check is written as two subtractions so neither can wrap when few bytes remain.
            if (body.size() - at < 2 || body.size() - at - 2 < body[at + 1]) return std::nullopt;
            // From data(): an empty item may end exactly at the end of the body.
            if (type == kCname) chunk.cname.assign(reinterpret_cast<const char*>(body.data() + at + 2), body[at + 1]);
            at += 2 + body[at + 1];
        }
        sdes.chunks.push_back(std::move(chunk));
        // Skipping the padding can step past the end of the body, which is rejected here.
        if (at > body.size()) return std::nullopt;
    }
    return sdes;
}

// Walks the status chunks and checks the deltas are there, without listing
// the packets: 2 bytes of run length stand for up to 8191 of them.
std::optional<TransportFeedback> read_twcc(uint32_t sender, uint32_t media, std::span<const uint8_t> fci) {
    // The fixed part is base sequence, status count, a signed 24-bit reference time and a feedback
    // count, 8 bytes in all.
    if (fci.size() < 8) return std::nullopt;
    TransportFeedback fb{sender, media, read_u16(&fci[0]), read_u16(&fci[2]), 0, 0, 0};
    // The reference time is in 64 ms units, so a field value of 1 gives 64000 microseconds and
    // 0xFFFFFF gives -64000.
    fb.reference_time_us = int64_t{signed24(read_u24(&fci[4]))} * 64000;
    fb.feedback_count = fci[7];

    size_t remaining = fb.status_count;
    size_t small = 0, large = 0;  // received with a 1-byte or a 2-byte delta
    // Symbols are 0 for not received, 1 for a 1-byte delta, 2 for a 2-byte delta, and 3, which is
    // reserved and rejected. Callers never pass n greater than remaining.
    auto count_symbol = [&](unsigned symbol, size_t n) {
        if (symbol == 1) small += n;
        if (symbol == 2) large += n;
        remaining -= n;
        return symbol != 3;  // reserved
    };
    size_t at = 8;
    while (remaining > 0) {
        if (fci.size() - at < 2) return std::nullopt;
        uint16_t chunk = read_u16(&fci[at]);
        at += 2;
        // Run-length chunk: a 2-bit symbol and a 13-bit run. For example, 0x2005 is symbol 1 with
        // run 5. The run is capped at remaining so a long final run does not overcount.
        if ((chunk & 0x8000) == 0) {
            size_t run = chunk & 0x1FFF;
            if (run == 0) return std::nullopt;
            if (!count_symbol((chunk >> 13) & 0x3, std::min(run, remaining))) return std::nullopt;
        } else if ((chunk & 0x4000) == 0) {
            // One-bit vector of 14 symbols, each 0 or 1. These can never be reserved, so the
            // result is not checked.
            for (int i = 13; i >= 0 && remaining > 0; --i) count_symbol((chunk >> i) & 1, 1);
        } else {
            // Two-bit vector of 7 symbols, read from the high bits down.
            for (int i = 6; i >= 0 && remaining > 0; --i)
                if (!count_symbol((chunk >> (2 * i)) & 3, 1)) return std::nullopt;
        }
    }
    // The deltas follow the chunks and are only counted, not decoded. For example, 3 small and 1
    // large need 5 bytes, and any extra bytes are ignored.
    if (fci.size() - at < small + 2 * large) return std::nullopt;
    // This sum is at most status_count, which is itself 16-bit, so the cast cannot truncate.
    fb.received_count = static_cast<uint16_t>(small + large);
    return fb;
}

// One packet: header already checked; `body` follows the 4-byte header.
std::expected<std::optional<RtcpPacket>, RtcpError> read_packet(uint8_t count, uint8_t type,
                                                               std::span<const uint8_t> body) {
    auto bad = std::unexpected(RtcpError::BadPacket);
    switch (type) {
        case kSr: {
            // Sender SSRC, 64-bit NTP time, RTP timestamp, packet count and octet count take 24
            // bytes before the blocks.
            if (body.size() < 24) return bad;
            SenderReport sr{read_u32(&body[0]), read_u64(&body[4]), read_u32(&body[12]), read_u32(&body[16]),
                            read_u32(&body[20]), {}};
            if (!read_blocks(body.subspan(24), count, sr.reports)) return bad;
            return RtcpPacket{std::move(sr)};
        }
        case kRr: {
            if (body.size() < 4) return bad;
            ReceiverReport rr{read_u32(&body[0]), {}};
            if (!read_blocks(body.subspan(4), count, rr.reports)) return bad;
            return RtcpPacket{std::move(rr)};
        }
        case kSdes: {
            auto sdes = read_sdes(body, count);
            if (!sdes) return bad;
            return RtcpPacket{std::move(*sdes)};
        }
        case kBye: {
            // Only the count SSRCs are read. Any bytes after them are ignored.
            if (body.size() < size_t{count} * 4) return bad;
            Bye bye;
            for (size_t i = 0; i < count; ++i) bye.ssrcs.push_back(read_u32(&body[i * 4]));
            return RtcpPacket{std::move(bye)};
        }
        case kRtpfb:
        case kPsfb: break;
        // An unknown type gives an empty optional, which parse_rtcp skips instead of failing.
        default: return std::optional<RtcpPacket>{};
    }
    if (body.size() < 8) return bad;
    uint32_t sender = read_u32(&body[0]), media = read_u32(&body[4]);
    auto fci = body.subspan(8);
    // In feedback packets the header's 5-bit count field carries the format.
    uint8_t fmt = count;
    // Each entry is a PID and a mask in which bit i marks PID+i+1 as lost. Example: pid 100 with
    // blp 0x0005 lists 100, 101 and 103, wrapping modulo 65536.
    if (type == kRtpfb && fmt == 1) {
        if (fci.empty() || fci.size() % 4) return bad;
        Nack nack{sender, media, {}};
        for (size_t at = 0; at < fci.size(); at += 4) {
            uint16_t pid = read_u16(&fci[at]), blp = read_u16(&fci[at + 2]);
            nack.lost.push_back(pid);
            for (int bit = 0; bit < 16; ++bit)
                if (blp & (1 << bit)) nack.lost.push_back(static_cast<uint16_t>(pid + bit + 1));
        }
        return RtcpPacket{std::move(nack)};
    }
    if (type == kRtpfb && fmt == 15) {
        auto fb = read_twcc(sender, media, fci);
        if (!fb) return bad;
        return RtcpPacket{std::move(*fb)};
    }
    // Any FCI bytes after a PLI are ignored.
    if (type == kPsfb && fmt == 1) return RtcpPacket{Pli{sender, media}};
    if (type == kPsfb && fmt == 4) {
        if (fci.empty() || fci.size() % 8) return bad;
        Fir fir{sender, {}};
        // Each 8-byte FIR entry holds an SSRC, then a sequence byte, then three bytes that are not
        // read.
        for (size_t at = 0; at < fci.size(); at += 8) fir.entries.push_back(FirEntry{read_u32(&fci[at]), fci[at + 4]});
        return RtcpPacket{std::move(fir)};
    }
    // Format-15 PSFB packets without the "REMB" tag fall through and are skipped.
    if (type == kPsfb && fmt == 15 && fci.size() >= 4 && std::memcmp(fci.data(), "REMB", 4) == 0) {
        if (fci.size() < 8) return bad;
        size_t n = fci[4];
        if (fci.size() < 8 + 4 * n) return bad;
        // The exponent is 6 bits and the mantissa 18 bits, giving bitrate = mantissa << exponent.
        // For example, fci[5]=0x08 with mantissa 1000 gives 4000 bps.
        uint8_t exponent = fci[5] >> 2;
        uint64_t mantissa = (uint64_t{fci[5] & 0x3u} << 16) | read_u16(&fci[6]);
        // An 18-bit mantissa fits 64 bits up to exponent 46; beyond, saturate.
        Remb remb{sender, exponent > 46 ? UINT64_MAX : mantissa << exponent, {}};
        for (size_t i = 0; i < n; ++i) remb.ssrcs.push_back(read_u32(&fci[8 + 4 * i]));
        return RtcpPacket{std::move(remb)};
    }
    // Other feedback formats are skipped as unknown.
    return std::optional<RtcpPacket>{};
}

// Writes version 2, the count masked to 5 bits, the type, and a zero length. Returns the header's
// offset for end_packet.
size_t begin_packet(std::vector<uint8_t>& out, uint8_t count, uint8_t type) {
    size_t at = out.size();
    out.insert(out.end(), {static_cast<uint8_t>(0x80 | (count & 0x1F)), type, 0, 0});
    return at;
}

void end_packet(std::vector<uint8_t>& out, size_t at) {
    while ((out.size() - at) % 4) out.push_back(0);
    // Zero bytes pad the packet to 32 bits without setting the padding bit, and the length is
    // stored as words minus one. For example, a 12-byte PLI gets length 2.
    write_u16(&out[at + 2], static_cast<uint16_t>((out.size() - at) / 4 - 1));
}

void put32(std::vector<uint8_t>& out, uint32_t v) {
    size_t at = out.size();
    out.resize(at + 4);
    write_u32(&out[at], v);
}

void put_blocks(std::vector<uint8_t>& out, const std::vector<ReportBlock>& blocks) {
    for (const auto& b : blocks) {
        put32(out, b.ssrc);
        size_t at = out.size();
        out.resize(at + 4);
        out[at] = b.fraction_lost;
        // A negative loss count is stored as 24-bit two's complement, so -1 becomes 0xFFFFFF,
        // which signed24 turns back into -1 on read.
        write_u24(&out[at + 1], static_cast<uint32_t>(b.cumulative_lost) & 0xFFFFFF);
        put32(out, b.highest_sequence);
        put32(out, b.jitter);
        put32(out, b.last_sender_report);
        put32(out, b.delay_since_last_sender_report);
    }
}

}  // namespace

constexpr auto kRtcpErrors = base::enum_names<RtcpError>(
    {
        {RtcpError::TooShort, "TooShort", "truncated RTCP packet"},
        {RtcpError::BadVersion, "BadVersion", "not RTCP version 2"},
        {RtcpError::BadLength, "BadLength", "RTCP length beyond the datagram"},
        {RtcpError::BadPacket, "BadPacket", "malformed RTCP packet"},
    },
    "RtcpError", "RTCP error");

std::string_view to_string(RtcpError error) {
    return kRtcpErrors.text(error);
}

std::string debug_string(RtcpError error) {
    return std::string(kRtcpErrors.name(error));
}

std::expected<std::vector<RtcpPacket>, RtcpError> parse_rtcp(std::span<const uint8_t> data) {
    std::vector<RtcpPacket> packets;
    // Empty input, or input shorter than one header, fails as TooShort rather than returning an
    // empty list.
    if (data.size() < 4) return std::unexpected(RtcpError::TooShort);
    size_t at = 0;
    while (at < data.size()) {
        if (data.size() - at < 4) return std::unexpected(RtcpError::TooShort);
        uint8_t first = data[at];
        if ((first >> 6) != 2) return std::unexpected(RtcpError::BadVersion);
        // The length field counts 32-bit words minus one, so a field of 1 means 8 bytes including
        // the header.
        size_t length = (size_t{read_u16(&data[at + 2])} + 1) * 4;
        if (length > data.size() - at) return std::unexpected(RtcpError::BadLength);
        auto body = data.subspan(at + 4, length - 4);
        if (first & 0x20) {  // padding, only allowed on the last packet
            // The last body byte gives the padding size including itself, so it must be nonzero
            // and no larger than the body.
            if (at + length != data.size() || body.empty() || body.back() == 0 || body.back() > body.size())
                return std::unexpected(RtcpError::BadPacket);
            body = body.first(body.size() - body.back());
        }
        auto packet = read_packet(first & 0x1F, data[at + 1], body);
        if (!packet) return std::unexpected(packet.error());
        // Types that were recognized but skipped add nothing.
        if (*packet) packets.push_back(std::move(**packet));
        at += length;
    }
    return packets;
}

void append_rtcp(std::vector<uint8_t>& out, const RtcpPacket& packet) {
    if (auto* sr = std::get_if<SenderReport>(&packet)) {
        size_t at = begin_packet(out, static_cast<uint8_t>(sr->reports.size()), kSr);
        put32(out, sr->ssrc);
        put32(out, static_cast<uint32_t>(sr->ntp_timestamp >> 32));
        put32(out, static_cast<uint32_t>(sr->ntp_timestamp));
        put32(out, sr->rtp_timestamp);
        put32(out, sr->packet_count);
        put32(out, sr->octet_count);
        put_blocks(out, sr->reports);
        end_packet(out, at);
    } else if (auto* rr = std::get_if<ReceiverReport>(&packet)) {
        size_t at = begin_packet(out, static_cast<uint8_t>(rr->reports.size()), kRr);
        put32(out, rr->ssrc);
        put_blocks(out, rr->reports);
        end_packet(out, at);
    } else if (auto* sdes = std::get_if<Sdes>(&packet)) {
        size_t at = begin_packet(out, static_cast<uint8_t>(sdes->chunks.size()), kSdes);
        for (const auto& chunk : sdes->chunks) {
            size_t chunk_at = out.size();
            put32(out, chunk.ssrc);
            // The item length is a single byte, so longer CNAMEs are cut to 255 bytes.
            size_t length = std::min<size_t>(chunk.cname.size(), 255);
            out.push_back(kCname);
            out.push_back(static_cast<uint8_t>(length));
            out.insert(out.end(), chunk.cname.begin(), chunk.cname.begin() + static_cast<std::ptrdiff_t>(length));
            out.push_back(0);  // end of items, then pad the chunk
            while ((out.size() - chunk_at) % 4) out.push_back(0);
        }
        end_packet(out, at);
    } else if (auto* bye = std::get_if<Bye>(&packet)) {
        size_t at = begin_packet(out, static_cast<uint8_t>(bye->ssrcs.size()), kBye);
        for (uint32_t ssrc : bye->ssrcs) put32(out, ssrc);
        end_packet(out, at);
    } else if (auto* nack = std::get_if<Nack>(&packet)) {
        size_t at = begin_packet(out, 1, kRtpfb);
        put32(out, nack->sender_ssrc);
        put32(out, nack->media_ssrc);
        size_t i = 0;
        // Groups the losses in order. Each entry absorbs following values 1 to 16 past its PID
        // into the mask. Example: {100,101,103,120} becomes (100, 0x0005) and (120, 0). A
        // duplicate or an earlier value wraps to distance 0 or a large distance and starts a new
        // entry.
        while (i < nack->lost.size()) {
            uint16_t pid = nack->lost[i++];
            uint16_t blp = 0;
            while (i < nack->lost.size()) {
                uint16_t distance = static_cast<uint16_t>(nack->lost[i] - pid);
                if (distance == 0 || distance > 16) break;
                blp = static_cast<uint16_t>(blp | (1 << (distance - 1)));
                ++i;
            }
            put32(out, uint32_t{pid} << 16 | blp);
        }
        end_packet(out, at);
    } else if (auto* pli = std::get_if<Pli>(&packet)) {
        size_t at = begin_packet(out, 1, kPsfb);
        put32(out, pli->sender_ssrc);
        put32(out, pli->media_ssrc);
        end_packet(out, at);
    } else if (auto* fir = std::get_if<Fir>(&packet)) {
        // FMT 4 with a zero media SSRC. Each entry puts the sequence in the top byte and leaves
        // three zero bytes.
        size_t at = begin_packet(out, 4, kPsfb);
        put32(out, fir->sender_ssrc);
        put32(out, 0);
        for (const auto& e : fir->entries) {
            put32(out, e.ssrc);
            put32(out, uint32_t{e.sequence} << 24);
        }
        end_packet(out, at);
    } else if (auto* remb = std::get_if<Remb>(&packet)) {
        size_t at = begin_packet(out, 15, kPsfb);
        put32(out, remb->sender_ssrc);
        put32(out, 0);
        out.insert(out.end(), {'R', 'E', 'M', 'B'});
        uint64_t mantissa = remb->bitrate_bps;
        uint8_t exponent = 0;
        // Halves the value until it fits in 18 bits, dropping low bits. For example, 1000000 bps
        // becomes mantissa 250000 with exponent 2.
        while (mantissa > 0x3FFFF) {
            mantissa >>= 1;
            ++exponent;
        }
        // The SSRC count fills the top byte, the exponent sits above the 18 mantissa bits, and the
        // mantissa fills the rest.
        put32(out, uint32_t{static_cast<uint8_t>(remb->ssrcs.size())} << 24 | uint32_t{exponent} << 18 |
                       static_cast<uint32_t>(mantissa));
        for (uint32_t ssrc : remb->ssrcs) put32(out, ssrc);
        end_packet(out, at);
    }
}

// Returns true for an SSRC's first FIR and for any different sequence, including an older one, and
// stores that sequence. It returns false when the sequence repeats.
bool FirFilter::is_new(const FirEntry& entry) {
    auto [it, inserted] = last_.try_emplace(entry.ssrc, entry.sequence);
    if (inserted) return true;
    if (it->second == entry.sequence) return false;
    it->second = entry.sequence;
    return true;
}

}  // namespace rtc
