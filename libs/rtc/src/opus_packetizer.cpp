/*
 * Puts each non-empty packet whole into a single chunk. out is cleared first, so empty input
 * leaves it empty.
 */
#include "rtc/rtp_packetizer.h"

namespace rtc {

void packetize_opus(std::span<const uint8_t> packet, std::vector<PayloadChunk>& out) {
    out.clear();
    if (packet.empty()) return;
    PayloadChunk chunk;
    chunk.body = packet;
    out.push_back(chunk);
}

}  // namespace rtc
