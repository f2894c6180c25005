// RTCP as the room sends it (after SRTP): every packet of a compound datagram.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "rtc/rtcp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto packets = rtc::parse_rtcp(std::span<const uint8_t>(data, size));
    if (!packets) return 0;
    // What was read can be written again.
    std::vector<uint8_t> out;
    for (const rtc::RtcpPacket& packet : *packets) rtc::append_rtcp(out, packet);
    return 0;
}
