/*
 * Encodes and decodes STUN messages, including the HMAC-SHA1 MESSAGE-INTEGRITY and CRC-32
 * FINGERPRINT attributes. Writer builds the header and appends padded attributes, rewriting the
 * header's length after each, so integrity and fingerprint are computed over bytes whose length
 * already counts them. parse_stun walks the attributes into a StunMessage and records where
 * MESSAGE-INTEGRITY starts. check_stun_integrity then takes the same bytes, that parsed message
 * and a key to verify the HMAC, so parsing must come first.
 */
#include "rtc/stun.h"

#include "base/enum_names.h"
#include "byte_io.h"
#include "crc32.h"

#include "stun_padding.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <cstring>

namespace rtc {
namespace {

using detail::read_u16;
using detail::read_u32;
using detail::read_u64;
using detail::write_u16;
using detail::write_u32;
using detail::write_u64;

// Types below 0x8000 must be understood by a receiver; parse_stun reports unhandled ones in that
// range through unknown_required.
enum Attribute : uint16_t {
    kMappedAddress = 0x0001,
    kUsername = 0x0006,
    kMessageIntegrity = 0x0008,
    kErrorCode = 0x0009,
    kXorMappedAddress = 0x0020,
    kPriority = 0x0024,
    kUseCandidate = 0x0025,
    kSoftware = 0x8022,
    kFingerprint = 0x8028,
    kIceControlled = 0x8029,
    kIceControlling = 0x802A,
};

constexpr uint32_t kFingerprintXor = 0x5354554E;
constexpr size_t kIntegritySize = 20;

// Example: method 1 with class value 2 gives 1 | (1 << 8) = 0x0101, and class 0 gives 0x0001.
// parse_stun undoes this mapping.
uint16_t message_type(StunClass cls, uint16_t method) {
    auto c = static_cast<uint16_t>(cls);
    // Method bits M0-M11 interleaved with class bits C0 (bit 4) and C1 (bit 8).
    return static_cast<uint16_t>((method & 0x000F) | ((method & 0x0070) << 1) | ((method & 0x0F80) << 2) |
                                 ((c & 1) << 4) | ((c & 2) << 7));
}

class Writer {
public:
    // The length field at bytes 2-3 is left for set_length, which runs after each attribute is
    // added.
    Writer(const StunMessage& m, uint8_t padding) : padding_(padding) {
        bytes_.resize(kStunHeaderSize);
        write_u16(&bytes_[0], message_type(m.message_class, m.method));
        write_u32(&bytes_[4], kStunMagicCookie);
        std::memcpy(&bytes_[8], m.transaction_id.data(), 12);
    }

    // Appends a header and zeroed space padded to a multiple of 4; length 5 takes 8 bytes, with 3
    // set to padding_. The returned pointer is invalidated by the next add, since bytes_ may
    // reallocate, so callers fill the value first.
    uint8_t* add(uint16_t type, size_t length) {
        size_t at = bytes_.size();
        size_t padded = (length + 3) & ~size_t{3};
        bytes_.resize(at + 4 + padded, 0);
        std::fill(bytes_.begin() + static_cast<std::ptrdiff_t>(at + 4 + length), bytes_.end(), padding_);
        write_u16(&bytes_[at], type);
        write_u16(&bytes_[at + 2], static_cast<uint16_t>(length));
        set_length();
        // From data(): an attribute with no value (USE-CANDIDATE) starts at the end.
        return bytes_.data() + at + 4;
    }
    void add_bytes(uint16_t type, std::string_view value) {
        uint8_t* p = add(type, value.size());
        std::memcpy(p, value.data(), value.size());
    }
    void add_u32(uint16_t type, uint32_t value) { write_u32(add(type, 4), value); }
    void add_u64(uint16_t type, uint64_t value) { write_u64(add(type, 8), value); }

    std::vector<uint8_t>& bytes() { return bytes_; }

private:
    void set_length() { write_u16(&bytes_[2], static_cast<uint16_t>(bytes_.size() - kStunHeaderSize)); }
    uint8_t padding_;
    std::vector<uint8_t> bytes_;
};

void hmac_sha1(std::span<const uint8_t> key, std::span<const uint8_t> data, uint8_t out[kIntegritySize]) {
    unsigned length = 0;
    // An empty key still needs a valid pointer.
    static const uint8_t kEmpty = 0;
    HMAC(EVP_sha1(), key.empty() ? &kEmpty : key.data(), static_cast<int>(key.size()), data.data(), data.size(),
         out, &length);
}

// The port is XORed with the cookie's high 16 bits, and the address with the cookie followed by
// the transaction ID. IPv4 uses only the cookie's 4 bytes of that mask; IPv6 uses all 16.
void write_xor_address(uint8_t* p, const base::SocketAddress& address, const StunTransactionId& id) {
    p[0] = 0;
    p[1] = address.is_v6() ? 0x02 : 0x01;
    write_u16(p + 2, static_cast<uint16_t>(address.port ^ (kStunMagicCookie >> 16)));
    uint8_t mask[16];
    write_u32(mask, kStunMagicCookie);
    std::memcpy(mask + 4, id.data(), 12);
    for (size_t i = 0; i < address.ip_length(); ++i) p[4 + i] = address.ip[i] ^ mask[i];
}

// Inverse of write_xor_address. The value must be exactly 8 bytes for family 1 or 20 for family 2;
// anything else is malformed.
std::optional<base::SocketAddress> read_xor_address(const uint8_t* p, size_t length, const StunTransactionId& id) {
    if (length < 8) return std::nullopt;
    base::SocketAddress address;
    if (p[1] == 0x01) {
        if (length != 8) return std::nullopt;
    } else if (p[1] == 0x02) {
        if (length != 20) return std::nullopt;
        address.family = base::SocketAddress::Family::V6;
    } else {
        return std::nullopt;
    }
    address.port = static_cast<uint16_t>(read_u16(p + 2) ^ (kStunMagicCookie >> 16));
    uint8_t mask[16];
    write_u32(mask, kStunMagicCookie);
    std::memcpy(mask + 4, id.data(), 12);
    for (size_t i = 0; i < address.ip_length(); ++i) address.ip[i] = p[4 + i] ^ mask[i];
    return address;
}

// Lists the comprehension-required types parse_stun handles. Types of 0x8000 and above are never
// reported, so they need no entry.
bool is_known(uint16_t type) {
    switch (type) {
        case kMappedAddress:
        case kUsername:
        case kMessageIntegrity:
        case kErrorCode:
        case kXorMappedAddress:
        case kPriority:
        case kUseCandidate:
            return true;
        default:
            return false;
    }
}

}  // namespace

constexpr auto kStunErrors = base::enum_names<StunError>(
    {
        {StunError::TooShort, "TooShort", "truncated STUN message"},
        {StunError::NotStun, "NotStun", "not a STUN message"},
        {StunError::BadAttribute, "BadAttribute", "malformed STUN attribute"},
        {StunError::BadFingerprint, "BadFingerprint", "STUN fingerprint mismatch"},
    },
    "StunError", "STUN error");

std::string_view to_string(StunError error) {
    return kStunErrors.text(error);
}

std::string debug_string(StunError error) {
    return std::string(kStunErrors.name(error));
}

// A quick demultiplexing test: the top two bits are clear and the magic cookie is in place. It
// does not check the length field or the attributes.
bool looks_like_stun(std::span<const uint8_t> d) {
    return d.size() >= kStunHeaderSize && (d[0] & 0xC0) == 0 && read_u32(&d[4]) == kStunMagicCookie;
}

std::vector<uint8_t> write_stun(const StunMessage& m, std::span<const uint8_t> integrity_key, bool fingerprint) {
    return detail::write_stun_padded(m, integrity_key, fingerprint, 0);
}

std::vector<uint8_t> detail::write_stun_padded(const StunMessage& m, std::span<const uint8_t> integrity_key,
                                               bool fingerprint, uint8_t padding) {
    // MESSAGE-INTEGRITY and FINGERPRINT are appended last and in that order, so the fingerprint
    // also covers the integrity value.
    Writer w(m, padding);
    // Attribute order follows the published vectors so tests can rebuild them.
    if (m.software) w.add_bytes(kSoftware, *m.software);
    if (m.error_code) {
        const auto& e = *m.error_code;
        // Stores the hundreds digit in the low 3 bits of byte 2 and the remainder in byte 3, so
        // 487 becomes 4 and 87. The reason follows, with padding added by add.
        uint8_t* p = w.add(kErrorCode, 4 + e.reason.size());
        p[2] = static_cast<uint8_t>(e.code / 100 & 0x07);
        p[3] = static_cast<uint8_t>(e.code % 100);
        std::memcpy(p + 4, e.reason.data(), e.reason.size());
    }
    if (m.xor_mapped_address) {
        write_xor_address(w.add(kXorMappedAddress, m.xor_mapped_address->is_v6() ? 20 : 8), *m.xor_mapped_address,
                          m.transaction_id);
    }
    if (m.priority) w.add_u32(kPriority, *m.priority);
    if (m.use_candidate) w.add(kUseCandidate, 0);
    if (m.ice_controlled) w.add_u64(kIceControlled, *m.ice_controlled);
    if (m.ice_controlling) w.add_u64(kIceControlling, *m.ice_controlling);
    if (m.username) w.add_bytes(kUsername, *m.username);
    if (!integrity_key.empty()) {
        // The length field already counts the integrity attribute here.
        uint8_t* p = w.add(kMessageIntegrity, kIntegritySize);
        auto& bytes = w.bytes();
        // covered is every byte before this attribute's own 4-byte header: the header plus all
        // earlier attributes.
        size_t covered = static_cast<size_t>(p - bytes.data()) - 4;
        hmac_sha1(integrity_key, std::span(bytes.data(), covered), p);
    }
    if (fingerprint) {
        uint8_t* p = w.add(kFingerprint, 4);
        auto& bytes = w.bytes();
        size_t covered = static_cast<size_t>(p - bytes.data()) - 4;
        // The CRC covers everything before the FINGERPRINT header, including MESSAGE-INTEGRITY
        // when present.
        write_u32(p, detail::crc32(std::span(bytes.data(), covered)) ^ kFingerprintXor);
    }
    return std::move(w.bytes());
}

std::expected<StunMessage, StunError> parse_stun(std::span<const uint8_t> d) {
    if (d.size() < kStunHeaderSize) return std::unexpected(StunError::TooShort);
    if ((d[0] & 0xC0) != 0 || read_u32(&d[4]) != kStunMagicCookie) return std::unexpected(StunError::NotStun);
    size_t length = read_u16(&d[2]);
    // Attribute values are padded to 4 bytes, so a length not divisible by 4 cannot be STUN. Bytes
    // past the declared length are then dropped.
    if (length % 4 != 0) return std::unexpected(StunError::NotStun);
    if (kStunHeaderSize + length > d.size()) return std::unexpected(StunError::TooShort);
    d = d.first(kStunHeaderSize + length);

    StunMessage m;
    uint16_t type = read_u16(&d[0]);
    m.method = static_cast<uint16_t>((type & 0x000F) | ((type & 0x00E0) >> 1) | ((type & 0x3E00) >> 2));
    m.message_class = static_cast<StunClass>(((type >> 4) & 1) | ((type >> 7) & 2));
    std::memcpy(m.transaction_id.data(), &d[8], 12);

    size_t at = kStunHeaderSize;
    bool after_integrity = false;
    while (at < d.size()) {
        if (d.size() - at < 4) return std::unexpected(StunError::TooShort);
        uint16_t attr = read_u16(&d[at]);
        size_t len = read_u16(&d[at + 2]);
        size_t padded = (len + 3) & ~size_t{3};
        // Both the 4-byte header and the padded value must fit in what is left; a length of 5
        // needs 8 value bytes.
        if (d.size() - at - 4 < padded) return std::unexpected(StunError::TooShort);
        // From data(): a last attribute with no value starts at the end.
        const uint8_t* v = d.data() + at + 4;

        if (attr == kFingerprint) {
            // FINGERPRINT must be the last attribute and hold 4 bytes. Its CRC covers everything
            // before its own header.
            if (len != 4 || at + 8 != d.size()) return std::unexpected(StunError::BadAttribute);
            if ((detail::crc32(d.first(at)) ^ kFingerprintXor) != read_u32(v))
                return std::unexpected(StunError::BadFingerprint);
            m.has_fingerprint = true;
        } else if (after_integrity) {
            // Anything else after MESSAGE-INTEGRITY is not covered by it: ignore.
        } else {
            switch (attr) {
                case kUsername:
                    // The 513-byte limit bounds USERNAME. An attribute type seen twice overwrites
                    // the earlier value.
                    if (len > 513) return std::unexpected(StunError::BadAttribute);
                    m.username = std::string(reinterpret_cast<const char*>(v), len);
                    break;
                case kSoftware: m.software = std::string(reinterpret_cast<const char*>(v), len); break;
                case kMessageIntegrity:
                    if (len != kIntegritySize) return std::unexpected(StunError::BadAttribute);
                    // The recorded offset is never 0, since the header comes first, so 0 means
                    // absent. The HMAC itself is checked later by check_stun_integrity.
                    m.integrity_offset = at;
                    after_integrity = true;
                    break;
                case kErrorCode:
                    if (len < 4) return std::unexpected(StunError::BadAttribute);
                    // Decodes class times 100 plus number: bytes 4 and 1 give 401.
                    m.error_code = StunErrorCode{static_cast<uint16_t>((v[2] & 0x07) * 100 + v[3]),
                                                 std::string(reinterpret_cast<const char*>(v + 4), len - 4)};
                    break;
                case kXorMappedAddress:
                    m.xor_mapped_address = read_xor_address(v, len, m.transaction_id);
                    if (!m.xor_mapped_address) return std::unexpected(StunError::BadAttribute);
                    break;
                case kPriority:
                    if (len != 4) return std::unexpected(StunError::BadAttribute);
                    m.priority = read_u32(v);
                    break;
                case kUseCandidate:
                    if (len != 0) return std::unexpected(StunError::BadAttribute);
                    m.use_candidate = true;
                    break;
                case kIceControlled:
                    if (len != 8) return std::unexpected(StunError::BadAttribute);
                    m.ice_controlled = read_u64(v);
                    break;
                case kIceControlling:
                    if (len != 8) return std::unexpected(StunError::BadAttribute);
                    m.ice_controlling = read_u64(v);
                    break;
                default:
                    // Types of 0x8000 and above may be ignored; unhandled lower ones are collected
                    // for the caller.
                    if (attr < 0x8000 && !is_known(attr)) m.unknown_required.push_back(attr);
                    break;
            }
        }
        // Advancing by the padded length skips padding bytes whatever their value.
        at += 4 + padded;
    }
    return m;
}

bool check_stun_integrity(std::span<const uint8_t> d, const StunMessage& parsed, std::span<const uint8_t> key) {
    size_t at = parsed.integrity_offset;
    // Offset 0 means parse_stun saw no MESSAGE-INTEGRITY. The size test also refuses a buffer too
    // short to hold the attribute at that offset.
    if (at == 0 || at + 4 + kIntegritySize > d.size()) return false;
    // The length field must count up to the end of MESSAGE-INTEGRITY.
    std::vector<uint8_t> covered(d.begin(), d.begin() + static_cast<std::ptrdiff_t>(at));
    // Rewriting the length to end right after MESSAGE-INTEGRITY leaves out any FINGERPRINT that
    // follows, matching what the sender hashed.
    write_u16(&covered[2], static_cast<uint16_t>(at + 4 + kIntegritySize - kStunHeaderSize));
    uint8_t expected[kIntegritySize];
    hmac_sha1(key, covered, expected);
    // Compares the 20 HMAC bytes in constant time.
    return CRYPTO_memcmp(expected, &d[at + 4], kIntegritySize) == 0;
}

}  // namespace rtc
