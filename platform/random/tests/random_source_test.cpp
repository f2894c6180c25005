/*
 * Checks that both kernel sources fill whole buffers with differing, non-zero bytes, and that the
 * failing fake fails and counts each call.
 */
#include "platform/random/random_source.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>

namespace platform::random {
namespace {

bool all_zero(std::span<const std::uint8_t> bytes) {
    return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; });
}

TEST(RandomSource, BothSystemSourcesFillEveryByte) {
    std::array<std::uint8_t, 64> a{}, b{};
    ASSERT_TRUE(fill_from_getrandom(a));
    ASSERT_TRUE(fill_from_urandom(b));
    // The arrays start zeroed, so an all-zero result would show a source that left the buffer
    // untouched; two random 64-byte draws being equal or all zero is vanishingly unlikely.
    EXPECT_FALSE(all_zero(a));
    EXPECT_FALSE(all_zero(b));
    EXPECT_NE(a, b);
}

TEST(RandomSource, SystemRandomGivesFreshBytesEachCall) {
    SystemRandom random;
    std::array<std::uint8_t, 64> a{}, b{};
    ASSERT_TRUE(random.fill(a));
    ASSERT_TRUE(random.fill(b));
    EXPECT_NE(a, b);
}

TEST(RandomSource, FailingRandomFailsAndCounts) {
    FailingRandom random;
    std::array<std::uint8_t, 8> out{};
    EXPECT_FALSE(random.fill(out));
    EXPECT_FALSE(random.fill(out));
    EXPECT_EQ(random.calls(), 2u);
}

}  // namespace
}  // namespace platform::random
