/*
 * Implements CPace steps over Ristretto255 with libsodium. These cover building the generator's
 * hash input and deriving the generator from its SHA-512 digest. They also cover drawing random
 * scalars, multiplying, and rejecting unusable received points. Finally, they split the shared-key
 * digest into confirmation and session keys and compute and compare HMAC confirmation MACs. The
 * functions that use libsodium's hashing, group or MAC operations first run ensure_sodium. Secret
 * intermediates such as the hash input, the wide random bytes and the key digest are zeroed once
 * used.
 */
#include "cpace.h"

#include <sodium.h>

#include <algorithm>
#include <string_view>

#include "base/invariant.h"
#include "control/pairing_constants.h"

namespace control::cpace {
namespace {

// Separate labels keep the generator hash and the key hash in different domains.
constexpr std::string_view kGeneratorLabel = "CPaceRistretto255-1";
constexpr std::string_view kKeyLabel = "CPaceRistretto255-2";

void ensure_sodium() {
    // sodium_init can be called repeatedly. It returns a negative value only on failure, and
    // ensure treats that as fatal.
    base::ensure(sodium_init() >= 0, "libsodium initialises");
}

}  // namespace

std::size_t generator_padding(std::size_t password_length) {
    // With the 19-byte label, label, password and padding fill whole 128-byte blocks. For a 4-byte
    // password, (4 + 19) % 128 = 23 and 128 - 23 = 105, matching 109 - 4. A 109-byte password
    // gives 128, which the outer % turns into 0.
    return (128 - (password_length + 19) % 128) % 128;  // (109 - n) mod 128
}

std::vector<std::uint8_t> generator_hash_input(std::span<const std::uint8_t> password,
                                               std::span<const std::uint8_t> session_id,
                                               std::span<const std::uint8_t> binding) {
    const std::size_t padding = generator_padding(password.size());
    // Each identity adds one length byte, so the vector is exactly the size of the parts written
    // below.
    std::vector<std::uint8_t> input(kGeneratorLabel.size() + password.size() + padding + session_id.size() + 1 +
                                    kRoomIdentity.size() + 1 + kClientIdentity.size() + binding.size());
    // Each part at its place in an input of its exact size; the padding stays zero.
    std::uint8_t* at = input.data();
    const auto put = [&at](const auto& part) { at = std::copy(part.begin(), part.end(), at); };
    put(kGeneratorLabel);
    put(password);
    // The cursor skips the padding, which stays zero from the vector's value-initialisation.
    at += padding;
    put(session_id);
    *at++ = static_cast<std::uint8_t>(kRoomIdentity.size());
    put(kRoomIdentity);
    *at++ = static_cast<std::uint8_t>(kClientIdentity.size());
    put(kClientIdentity);
    put(binding);
    return input;
}

Bytes32 derive_generator(std::span<const std::uint8_t> password, std::span<const std::uint8_t> session_id,
                         std::span<const std::uint8_t> binding) {
    ensure_sodium();
    std::vector<std::uint8_t> input = generator_hash_input(password, session_id, binding);
    std::array<std::uint8_t, crypto_hash_sha512_BYTES> digest{};
    crypto_hash_sha512(digest.data(), input.data(), input.size());
    sodium_memzero(input.data(), input.size());
    Bytes32 generator{};
    // from_hash maps the full 64-byte SHA-512 digest to a group element.
    crypto_core_ristretto255_from_hash(generator.data(), digest.data());
    return generator;
}

std::optional<Bytes32> random_scalar(platform::random::RandomSource& random) {
    ensure_sodium();
    std::array<std::uint8_t, 64> wide{};
    if (!random.fill(wide)) return std::nullopt;
    Bytes32 scalar{};
    // Reducing 64 random bytes rather than 32 leaves the scalar close to uniform modulo the group
    // order.
    crypto_core_ristretto255_scalar_reduce(scalar.data(), wide.data());
    sodium_memzero(wide.data(), wide.size());
    return scalar;
}

std::optional<Bytes32> multiply(const Bytes32& scalar, const Bytes32& point) {
    ensure_sodium();
    Bytes32 out{};
    if (crypto_scalarmult_ristretto255(out.data(), scalar.data(), point.data()) != 0) return std::nullopt;
    return out;
}

bool is_usable_point(std::span<const std::uint8_t> encoding) {
    ensure_sodium();
    if (encoding.size() != crypto_core_ristretto255_BYTES) return false;
    if (crypto_core_ristretto255_is_valid_point(encoding.data()) != 1) return false;
    // The identity's only encoding is all zeros.
    return sodium_is_zero(encoding.data(), encoding.size()) == 0;
}

// Both parties must hash in the same order: label, then K, then the room's point Ya, then the
// client's point Yb. The first 32 bytes of the digest become the confirmation key and the last 32
// the session key.
SharedKeys shared_keys(const Bytes32& k, const Bytes32& ya, const Bytes32& yb) {
    ensure_sodium();
    crypto_hash_sha512_state state;
    crypto_hash_sha512_init(&state);
    crypto_hash_sha512_update(&state, reinterpret_cast<const unsigned char*>(kKeyLabel.data()), kKeyLabel.size());
    crypto_hash_sha512_update(&state, k.data(), k.size());
    crypto_hash_sha512_update(&state, ya.data(), ya.size());
    crypto_hash_sha512_update(&state, yb.data(), yb.size());
    std::array<std::uint8_t, crypto_hash_sha512_BYTES> digest{};
    crypto_hash_sha512_final(&state, digest.data());
    SharedKeys keys{};
    std::copy(digest.begin(), digest.begin() + 32, keys.confirmation.begin());
    std::copy(digest.begin() + 32, digest.end(), keys.session.begin());
    sodium_memzero(digest.data(), digest.size());
    return keys;
}

Bytes32 confirmation_mac(std::span<const std::uint8_t> label, const Bytes32& key,
                         std::span<const std::uint8_t> candidate, std::span<const std::uint8_t> reply) {
    ensure_sodium();
    // HMAC-SHA-512 truncated to its first 32 bytes.
    crypto_auth_hmacsha512256_state state;
    // The whole 32-byte confirmation key is the HMAC key.
    crypto_auth_hmacsha512256_init(&state, key.data(), key.size());
    crypto_auth_hmacsha512256_update(&state, label.data(), label.size());
    crypto_auth_hmacsha512256_update(&state, candidate.data(), candidate.size());
    crypto_auth_hmacsha512256_update(&state, reply.data(), reply.size());
    Bytes32 mac{};
    crypto_auth_hmacsha512256_final(&state, mac.data());
    return mac;
}

bool equal_macs(std::span<const std::uint8_t> a, const Bytes32& b) {
    // A wrong length is rejected at once. Equal lengths are compared with sodium_memcmp, whose
    // time does not depend on where the bytes differ.
    if (a.size() != b.size()) return false;
    return sodium_memcmp(a.data(), b.data(), b.size()) == 0;
}

}  // namespace control::cpace
