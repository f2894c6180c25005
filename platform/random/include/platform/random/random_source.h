#pragma once
// Operating-system randomness behind an interface, so a test can make it fail.
//
// SystemRandom asks getrandom() first and falls back to /dev/urandom, the way
// the Windows client falls back from its preferred generator to the older one.
// FailingRandom never yields a byte.
#include <cstddef>
#include <cstdint>
#include <span>

namespace platform::random {

class RandomSource {
public:
    virtual ~RandomSource() = default;
    // Fills all of `out` or reports false; on false the content is unspecified.
    virtual bool fill(std::span<std::uint8_t> out) = 0;
};

// getrandom(2), retried on EINTR and partial reads.
bool fill_from_getrandom(std::span<std::uint8_t> out);
// /dev/urandom, opened for each call.
bool fill_from_urandom(std::span<std::uint8_t> out);

class SystemRandom final : public RandomSource {
public:
    bool fill(std::span<std::uint8_t> out) override;
};

// The scripted fake: every source fails. Counts the calls.
class FailingRandom final : public RandomSource {
public:
    bool fill(std::span<std::uint8_t> out) override;
    std::size_t calls() const { return calls_; }

private:
    std::size_t calls_ = 0;
};

}  // namespace platform::random
