#pragma once
// write_stun with a chosen padding byte. Receivers ignore padding; this lets
// tests rebuild published vectors, which pad with spaces, byte for byte.
#include "rtc/stun.h"

namespace rtc::detail {

std::vector<uint8_t> write_stun_padded(const StunMessage& message, std::span<const uint8_t> integrity_key,
                                       bool fingerprint, uint8_t padding);

}  // namespace rtc::detail
