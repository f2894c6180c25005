/*
 * Turns an H.264 Annex B access unit into RTP payload chunks. split_annexb cuts it into NAL units
 * at start codes. packetize then emits STAP-A aggregates for runs of small units, a single-unit
 * payload for each unit that fits, and FU-A fragments for larger ones. Chunk bodies point into the
 * access unit or into aggregates_, buffers kept and reused across calls. So out stays valid only
 * while the access unit lives and until the next packetize. The last chunk carries the marker.
 */
#include "rtc/rtp_packetizer.h"

#include "byte_io.h"

#include <cstring>

namespace rtc {
namespace {

constexpr uint8_t kStapA = 24;
constexpr uint8_t kFuA = 28;

// Position of the next 00 00 01 at or after `from`, or data.size(). memchr
// finds the 01 bytes quickly; most are not preceded by two zeros.
size_t find_start_code(std::span<const uint8_t> d, size_t from) {
    // Starting two bytes on guarantees both bytes before any 01 exist. With 00 00 01 65 and from
    // 0, memchr finds the 01 at index 2, the two earlier bytes are zero, and 0 is returned.
    size_t at = from + 2;
    while (at < d.size()) {
        const void* one = std::memchr(d.data() + at, 1, d.size() - at);
        if (!one) break;
        at = static_cast<size_t>(static_cast<const uint8_t*>(one) - d.data());
        if (d[at - 1] == 0 && d[at - 2] == 0) return at - 2;
        ++at;
    }
    return d.size();
}

}  // namespace

// Units are the bytes between start codes, with trailing zeros trimmed. For 00 00 00 01 67 AA 00
// 00 01 68, the code is found at index 1, leaving only a zero before it that is trimmed away;
// units 67 AA and 68 follow. Input with no start code becomes one unit.
std::vector<std::span<const uint8_t>> split_annexb(std::span<const uint8_t> d) {
    std::vector<std::span<const uint8_t>> units;
    size_t at = 0;
    while (at <= d.size()) {
        size_t code = find_start_code(d, at);
        size_t end = code;
        while (end > at && d[end - 1] == 0) --end;  // trailing zeros and a 4-byte code's zero
        if (end > at) units.push_back(d.subspan(at, end - at));
        if (code == d.size()) break;
        at = code + 3;
    }
    return units;
}

void H264Packetizer::packetize(std::span<const uint8_t> access_unit, size_t max, std::vector<PayloadChunk>& out) {
    out.clear();
    aggregates_used_ = 0;
    // Below three bytes no chunk fits, and the FU-A capacity max - 2 used as a divisor below would
    // be zero.
    if (max < 3) return;
    auto units = split_annexb(access_unit);

    size_t i = 0;
    while (i < units.size()) {
        auto unit = units[i];
        // Aggregate as many following small units as fit (at least two).
        size_t size = 1 + 2 + unit.size();
        size_t j = i + 1;
        while (j < units.size() && size + 2 + units[j].size() <= max && units[j].size() <= 0xFFFF) {
            size += 2 + units[j].size();
            ++j;
        }
        if (j - i >= 2 && unit.size() <= 0xFFFF) {
            // aggregates_ only grows; aggregates_used_ counts how many are in use for this access
            // unit, so earlier buffers are cleared and reused.
            if (aggregates_used_ == aggregates_.size()) aggregates_.emplace_back();
            auto& buffer = aggregates_[aggregates_used_++];
            buffer.clear();
            // The aggregate's header ORs the units' F bits and takes their highest NRI. For
            // example, NRI 0x20 and 0x60 give 0x60 | 24.
            uint8_t f = 0, nri = 0;
            for (size_t k = i; k < j; ++k) {
                f |= units[k][0] & 0x80;
                nri = std::max<uint8_t>(nri, units[k][0] & 0x60);
                uint8_t length[2];
                detail::write_u16(length, static_cast<uint16_t>(units[k].size()));
                buffer.insert(buffer.end(), length, length + 2);
                buffer.insert(buffer.end(), units[k].begin(), units[k].end());
            }
            PayloadChunk chunk;
            chunk.prefix_bytes[0] = static_cast<uint8_t>(f | nri | kStapA);
            chunk.prefix_size = 1;
            chunk.body = buffer;
            out.push_back(chunk);
            i = j;
            continue;
        }
        if (unit.size() <= max) {
            PayloadChunk chunk;
            chunk.body = unit;
            out.push_back(chunk);
            ++i;
            continue;
        }
        // FU-A: the unit's header byte becomes the indicator and FU header.
        uint8_t header = unit[0];
        auto rest = unit.subspan(1);
        size_t capacity = max - 2;
        size_t count = (rest.size() + capacity - 1) / capacity;
        // Fragments differ in size by at most one byte. A 2500-byte unit with max 1000 leaves 2499
        // bytes and capacity 998, so three fragments of 833 each.
        size_t base = rest.size() / count, extra = rest.size() % count;
        size_t at = 0;
        for (size_t k = 0; k < count; ++k) {
            size_t part = base + (k < extra ? 1 : 0);
            PayloadChunk chunk;
            // The indicator keeps the original F and NRI bits; the FU header sets the start bit on
            // the first fragment and the end bit on the last, and keeps the unit's type. The
            // unit's own header byte is not repeated in the body.
            chunk.prefix_bytes[0] = static_cast<uint8_t>((header & 0xE0) | kFuA);
            chunk.prefix_bytes[1] = static_cast<uint8_t>((k == 0 ? 0x80 : 0) | (k + 1 == count ? 0x40 : 0) |
                                                         (header & 0x1F));
            chunk.prefix_size = 2;
            chunk.body = rest.subspan(at, part);
            out.push_back(chunk);
            at += part;
        }
        ++i;
    }
    if (!out.empty()) out.back().marker = true;
}

}  // namespace rtc
