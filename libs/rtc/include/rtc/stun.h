#pragma once
// STUN messages (RFC 8489) with the attributes ICE uses: USERNAME,
// MESSAGE-INTEGRITY (HMAC-SHA1, short-term credentials), FINGERPRINT,
// XOR-MAPPED-ADDRESS, PRIORITY, USE-CANDIDATE, ICE-CONTROLLING/CONTROLLED,
// ERROR-CODE and SOFTWARE. A message is a plain struct: `write_stun` makes
// the bytes, `parse_stun` reads them back.
#include "base/socket_address.h"

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace rtc {

enum class StunClass : uint8_t { Request, Indication, SuccessResponse, ErrorResponse };

inline constexpr uint16_t kStunBindingMethod = 0x001;
inline constexpr uint32_t kStunMagicCookie = 0x2112A442;
inline constexpr size_t kStunHeaderSize = 20;

using StunTransactionId = std::array<uint8_t, 12>;

struct StunErrorCode {
    uint16_t code = 0;  // 300..699
    std::string reason;
    friend bool operator==(const StunErrorCode&, const StunErrorCode&) = default;
};

struct StunMessage {
    StunClass message_class = StunClass::Request;
    uint16_t method = kStunBindingMethod;
    StunTransactionId transaction_id{};

    std::optional<std::string> username;
    std::optional<std::string> software;
    std::optional<base::SocketAddress> xor_mapped_address;
    std::optional<uint32_t> priority;
    bool use_candidate = false;
    std::optional<uint64_t> ice_controlling;
    std::optional<uint64_t> ice_controlled;
    std::optional<StunErrorCode> error_code;

    // Set by parse_stun: where MESSAGE-INTEGRITY starts (0 when absent) and
    // whether a FINGERPRINT was present (it has been checked by then).
    size_t integrity_offset = 0;
    bool has_fingerprint = false;
    // Comprehension-required attribute types the parser did not know.
    std::vector<uint16_t> unknown_required;
};

enum class StunError {
    TooShort,      // fewer than 20 bytes or a truncated attribute
    NotStun,       // top bits, magic cookie or length do not fit STUN
    BadAttribute,  // a known attribute with an impossible value
    BadFingerprint,
};

std::string_view to_string(StunError error);
std::string debug_string(StunError error);

// Quick demultiplexing test: 20+ bytes, top two bits zero, the magic cookie.
bool looks_like_stun(std::span<const uint8_t> datagram);

// Writes the message; with an integrity key, MESSAGE-INTEGRITY is added
// (for ICE the key is the password's bytes), then a FINGERPRINT when asked.
std::vector<uint8_t> write_stun(const StunMessage& message,
                                std::span<const uint8_t> integrity_key = {},
                                bool fingerprint = true);

// Parses a datagram. A FINGERPRINT, when present, must match. Attributes
// after MESSAGE-INTEGRITY other than FINGERPRINT are ignored, as RFC 8489
// asks. MESSAGE-INTEGRITY is not checked here: see check_stun_integrity.
std::expected<StunMessage, StunError> parse_stun(std::span<const uint8_t> datagram);

// True when the parsed message has a MESSAGE-INTEGRITY made with `key`.
bool check_stun_integrity(std::span<const uint8_t> datagram, const StunMessage& parsed,
                          std::span<const uint8_t> key);

// The key of short-term credentials: the password as bytes.
inline std::span<const uint8_t> stun_key(const std::string& password) {
    return {reinterpret_cast<const uint8_t*>(password.data()), password.size()};
}

}  // namespace rtc

#include <base/error_format.h>
LUMASPIRE_FORMAT_AS_DISPLAY(rtc::StunError);
