#pragma once
// CRC-32 (ISO-HDLC, the one zlib and STUN's FINGERPRINT use).
#include <cstdint>
#include <span>

namespace rtc::detail {

uint32_t crc32(std::span<const uint8_t> data);

}  // namespace rtc::detail
