#pragma once
// CPace over Ristretto255 with SHA-512 (the steps both parties share), and
// the HMAC-SHA-512 key confirmation. The room is party A (initiator), the
// client party B (responder).
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "platform/random/random_source.h"

namespace control::cpace {

using Bytes32 = std::array<std::uint8_t, 32>;
inline constexpr std::size_t kSessionIdLength = 16;
inline constexpr std::size_t kCandidateLength = 48;  // session id, then the room's point

// The bytes hashed into the generator: label, password, zero padding to a
// whole number of 128-byte blocks, session id, both identities with their
// lengths, and the binding.
std::vector<std::uint8_t> generator_hash_input(std::span<const std::uint8_t> password,
                                               std::span<const std::uint8_t> session_id,
                                               std::span<const std::uint8_t> binding);
// Number of zero bytes after the password: (109 - length) mod 128.
std::size_t generator_padding(std::size_t password_length);

Bytes32 derive_generator(std::span<const std::uint8_t> password, std::span<const std::uint8_t> session_id,
                         std::span<const std::uint8_t> binding);

// A scalar from 64 random bytes reduced modulo the group order; none when the
// random source fails.
std::optional<Bytes32> random_scalar(platform::random::RandomSource& random);

// scalar * point; none when the result is the identity (a zero scalar).
std::optional<Bytes32> multiply(const Bytes32& scalar, const Bytes32& point);

// A canonical, valid encoding that is not the identity element. libsodium's
// validity check alone accepts the identity, which would let a peer force a
// known shared secret.
bool is_usable_point(std::span<const std::uint8_t> encoding);

struct SharedKeys {
    Bytes32 confirmation;  // k1
    Bytes32 session;       // k2
};
// SHA-512("CPaceRistretto255-2" || K || Ya || Yb), split in halves.
SharedKeys shared_keys(const Bytes32& k, const Bytes32& ya, const Bytes32& yb);

// First 32 bytes of HMAC-SHA-512(k1, label || candidate || reply packet).
Bytes32 confirmation_mac(std::span<const std::uint8_t> label, const Bytes32& key,
                         std::span<const std::uint8_t> candidate, std::span<const std::uint8_t> reply);

// Compares all 32 bytes without stopping early.
bool equal_macs(std::span<const std::uint8_t> a, const Bytes32& b);

}  // namespace control::cpace
