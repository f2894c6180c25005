#pragma once
// Where the engine gets its random bytes (ICE credentials, tie-breakers,
// transaction ids, SSRCs). Injectable so tests are deterministic.
#include <cstdint>
#include <functional>
#include <span>
#include <string>

namespace rtc {

using RandomSource = std::function<void(std::span<uint8_t>)>;

// OpenSSL's generator.
RandomSource crypto_random();
// A fixed xorshift sequence from `seed`, for tests and benchmarks.
RandomSource seeded_random(uint64_t seed);

uint32_t random_u32(const RandomSource& random);
uint64_t random_u64(const RandomSource& random);
// `length` characters from the ICE character set (ALPHA / DIGIT / "+" / "/").
std::string random_ice_chars(const RandomSource& random, size_t length);

}  // namespace rtc
