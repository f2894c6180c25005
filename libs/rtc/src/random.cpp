/*
 * Supplies random byte sources as callables that fill a span. crypto_random draws from OpenSSL,
 * while seeded_random is a deterministic xorshift, so the same seed repeats the same bytes. The
 * helpers draw integers and ICE strings from either source.
 */
#include "rtc/random.h"

#include <base/invariant.h>
#include <openssl/rand.h>

#include <climits>
#include <cstring>
#include <memory>

namespace rtc {

RandomSource crypto_random() {
    return [](std::span<uint8_t> out) {
        if (out.empty()) return;
        // RAND_bytes takes an int length. A result other than 1 is passed to base::ensure rather
        // than leaving the bytes unfilled.
        base::ensure(RAND_bytes(out.data(), static_cast<int>(out.size())) == 1, "random generator failed");
    };
}

RandomSource seeded_random(uint64_t seed) {
    // A zero xorshift state would stay zero forever, so seed 0 is replaced. The state is held by a
    // shared_ptr, so copies of the callable advance one common sequence.
    auto state = std::make_shared<uint64_t>(seed ? seed : 0x2545F4914F6CDD1DULL);
    return [state](std::span<uint8_t> out) {
        for (auto& b : out) {
            uint64_t x = *state;
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            *state = x;
            // Each byte is taken from bits 24 to 31 of the new state.
            b = static_cast<uint8_t>(x >> 24);
        }
    };
}

uint32_t random_u32(const RandomSource& random) {
    uint8_t bytes[4];
    random(bytes);
    uint32_t v;
    // The bytes are assembled in host byte order.
    std::memcpy(&v, bytes, 4);
    return v;
}

uint64_t random_u64(const RandomSource& random) {
    return uint64_t(random_u32(random)) << 32 | random_u32(random);
}

std::string random_ice_chars(const RandomSource& random, size_t length) {
    static constexpr char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text(length, 'A');
    std::basic_string<uint8_t> bytes(length, 0);
    random(std::span(bytes.data(), bytes.size()));
    // The table has 64 characters, so the low six bits of each byte select one of them evenly.
    for (size_t i = 0; i < length; ++i) text[i] = kChars[bytes[i] & 63];
    return text;
}

}  // namespace rtc
