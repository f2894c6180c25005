#pragma once
// Packetisers: one encoded frame in, the payloads of its RTP packets out.
// A payload is a small descriptor (`prefix`) plus a slice of the frame
// (`body`), so nothing is copied until the RTP writer puts both behind the
// header. The last payload of a frame carries the marker.
//
// `max_payload_size` counts prefix and body together; the caller derives it
// from the datagram budget minus RTP header, extensions and SRTP tag.
#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace rtc {

struct PayloadChunk {
    std::array<uint8_t, 4> prefix_bytes{};
    uint8_t prefix_size = 0;
    std::span<const uint8_t> body;
    bool marker = false;

    std::span<const uint8_t> prefix() const { return {prefix_bytes.data(), prefix_size}; }
    size_t size() const { return prefix_size + body.size(); }
};

// VP8 (RFC 7741): a 4-byte descriptor with a 15-bit picture id that grows by
// one per frame; the frame is split into near-equal parts.
class Vp8Packetizer {
public:
    explicit Vp8Packetizer(uint16_t first_picture_id = 0) : picture_id_(first_picture_id & 0x7FFF) {}
    // Appends the frame's payloads to `out` (cleared first). An empty frame
    // or a budget too small for the descriptor gives nothing.
    void packetize(std::span<const uint8_t> frame, size_t max_payload_size, std::vector<PayloadChunk>& out);
    uint16_t next_picture_id() const { return picture_id_; }

private:
    uint16_t picture_id_;
};

// H.264 (RFC 6184, packetization-mode 1) from an Annex B access unit: a NAL
// unit that fits goes alone; consecutive small units (SPS, PPS, SEI) share
// one STAP-A; a unit too big for one packet is split into FU-A fragments.
// STAP-A bodies live in the packetiser until the next call.
class H264Packetizer {
public:
    void packetize(std::span<const uint8_t> access_unit, size_t max_payload_size, std::vector<PayloadChunk>& out);

private:
    std::vector<std::vector<uint8_t>> aggregates_;
    size_t aggregates_used_ = 0;
};

// The NAL units of an Annex B buffer (start codes 00 00 01 / 00 00 00 01,
// trailing zero bytes dropped); a buffer without start codes is one unit.
std::vector<std::span<const uint8_t>> split_annexb(std::span<const uint8_t> data);

// Opus (RFC 7587): one packet per Opus frame, no descriptor.
void packetize_opus(std::span<const uint8_t> packet, std::vector<PayloadChunk>& out);

}  // namespace rtc
