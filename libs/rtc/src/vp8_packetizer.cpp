/*
 * Splits one VP8 frame into RTP payloads of nearly equal size, each led by a four-byte payload
 * descriptor that carries a 15-bit picture ID. The chunks borrow their bodies from the frame, so
 * the frame must outlive them. Each call advances picture_id_ by one, so all packets of a frame
 * share an ID and the next frame gets the next one.
 */
#include "rtc/rtp_packetizer.h"

namespace rtc {

void Vp8Packetizer::packetize(std::span<const uint8_t> frame, size_t max_payload_size,
                              std::vector<PayloadChunk>& out) {
    out.clear();
    constexpr size_t kDescriptor = 4;
    // With no room left after the descriptor, the call returns with out empty.
    if (frame.empty() || max_payload_size <= kDescriptor) return;
    size_t capacity = max_payload_size - kDescriptor;
    // Ceiling division. For example, a 2500-byte frame with 1196 bytes of capacity gives count 3,
    // then base 833 and extra 1, so the sizes are 834, 833 and 833.
    size_t count = (frame.size() + capacity - 1) / capacity;
    // Equal parts: no runt packet at the end.
    size_t base = frame.size() / count, extra = frame.size() % count;
    uint16_t pid = picture_id_;
    size_t at = 0;
    for (size_t i = 0; i < count; ++i) {
        size_t size = base + (i < extra ? 1 : 0);
        PayloadChunk chunk;
        // X=1; S=1 on the first packet of partition 0; PID=0.
        chunk.prefix_bytes = {static_cast<uint8_t>(i == 0 ? 0x90 : 0x80), 0x80,
                              static_cast<uint8_t>(0x80 | (pid >> 8)), static_cast<uint8_t>(pid & 0xFF)};
        chunk.prefix_size = kDescriptor;
        chunk.body = frame.subspan(at, size);
        // The RTP marker goes on the last packet of the frame only.
        chunk.marker = i + 1 == count;
        out.push_back(chunk);
        at += size;
    }
    // The ID wraps within 15 bits, so 32767 becomes 0.
    picture_id_ = static_cast<uint16_t>((picture_id_ + 1) & 0x7FFF);
}

}  // namespace rtc
