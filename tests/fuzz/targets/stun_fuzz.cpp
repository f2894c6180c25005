// STUN as any sender on the network may write it: the parser, then the
// integrity check over whatever parsed.
#include <cstddef>
#include <cstdint>
#include <span>

#include "rtc/stun.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const uint8_t> datagram(data, size);
    (void)rtc::looks_like_stun(datagram);
    auto parsed = rtc::parse_stun(datagram);
    if (parsed) (void)rtc::check_stun_integrity(datagram, *parsed, rtc::stun_key("VOkJxbRl1RmTxUk/WvJxBt"));
    return 0;
}
