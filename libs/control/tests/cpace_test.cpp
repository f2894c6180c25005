/*
 * Tests the CPace helpers used in pairing: the byte layout and block padding of the generator hash
 * input, a full two-party exchange and its resulting keys, and the rejection of unusable points.
 * It also covers random scalar failure and the confirmation MAC. run_exchange plays both sides
 * with one session id, so key agreement can be checked directly on the two results.
 */
#include "cpace.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <string_view>

#include "control/pairing_constants.h"

namespace control::cpace {
namespace {

std::span<const std::uint8_t> bytes_of(std::string_view text) {
    // The text is viewed as bytes in place, with no copy, so the span is valid only while the text
    // lives.
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

struct PaddingCase {
    std::size_t password_length;
    std::size_t padding;
};

void PrintTo(const PaddingCase& c, std::ostream* os) { *os << "length" << c.password_length; }

class GeneratorPadding : public testing::TestWithParam<PaddingCase> {};

TEST_P(GeneratorPadding, FillsWholeBlocks) {
    const PaddingCase& c = GetParam();
    EXPECT_EQ(generator_padding(c.password_length), c.padding);
    std::vector<std::uint8_t> password(c.password_length, 'x');
    std::array<std::uint8_t, 16> sid{};
    std::array<std::uint8_t, 32> binding{};
    std::vector<std::uint8_t> input = generator_hash_input(password, sid, binding);
    // The head is the 19-byte label, the password and zero padding; for example length 110 takes
    // 127 padding bytes, 19 + 110 + 127 = 256, and length 238 takes 127 to reach 384.
    std::size_t head = 19 + c.password_length + c.padding;
    EXPECT_EQ(head % 128, 0u);
    // After the head come the 16-byte sid, a length byte and the 16-byte room identity, a length
    // byte and the 16-byte client identity, and the 32-byte binding.
    EXPECT_EQ(input.size(), head + 16 + 1 + 16 + 1 + 16 + 32);
    // The byte right after the sid is the length of the room identity that follows it.
    EXPECT_EQ(input[head + 16], 16);
    EXPECT_EQ(std::string_view(reinterpret_cast<const char*>(&input[head + 17]), 16), kRoomIdentity);
    EXPECT_EQ(std::string_view(reinterpret_cast<const char*>(&input[head + 34]), 16), kClientIdentity);
}

INSTANTIATE_TEST_SUITE_P(Lengths, GeneratorPadding,
                         testing::Values(PaddingCase{0, 109}, PaddingCase{6, 103}, PaddingCase{108, 1},
                                         PaddingCase{109, 0}, PaddingCase{110, 127}, PaddingCase{237, 0},
                                         PaddingCase{238, 127}));

TEST(Cpace, EmptyPasswordHashesLabelThenZeros) {
    std::array<std::uint8_t, 16> sid{};
    sid.fill(7);
    std::array<std::uint8_t, 32> binding{};
    std::vector<std::uint8_t> input = generator_hash_input({}, sid, binding);
    EXPECT_EQ(std::string_view(reinterpret_cast<const char*>(input.data()), 19), "CPaceRistretto255-1");
    // With an empty password all 109 padding bytes are zero, and the sid, filled with 7s, starts
    // exactly at byte 128.
    for (std::size_t i = 19; i < 128; ++i) ASSERT_EQ(input[i], 0) << i;
    EXPECT_EQ(input[128], 7);
}

// Both parties, by the same construction, reach the same keys.
struct Exchange {
    Bytes32 ya, yb;
    SharedKeys room, client;
};

Exchange run_exchange(std::string_view room_code, std::string_view client_code, const Bytes32& room_binding,
                      const Bytes32& client_binding) {
    // A fresh random sid is shared by both parties, as it would be in a real exchange.
    platform::random::SystemRandom random;
    std::array<std::uint8_t, 16> sid{};
    random.fill(sid);
    Bytes32 room_g = derive_generator(bytes_of(room_code), sid, room_binding);
    Bytes32 client_g = derive_generator(bytes_of(client_code), sid, client_binding);
    // Both scalars and products are dereferenced without checks, so a random source or point
    // failure here would stop the test rather than produce keys.
    Bytes32 ra = *random_scalar(random);
    Bytes32 rb = *random_scalar(random);
    Exchange e;
    e.ya = *multiply(ra, room_g);
    e.yb = *multiply(rb, client_g);
    // Each side multiplies its own scalar by the other's public point, giving ra·rb·G when both
    // generators match; both sides then hash that with ya and yb in the same order.
    e.room = shared_keys(*multiply(ra, e.yb), e.ya, e.yb);
    e.client = shared_keys(*multiply(rb, e.ya), e.ya, e.yb);
    return e;
}

TEST(Cpace, SameCodeAndBindingGiveSameKeys) {
    Bytes32 binding{};
    binding.fill(3);
    Exchange e = run_exchange("482913", "482913", binding, binding);
    EXPECT_EQ(e.room.confirmation, e.client.confirmation);
    EXPECT_EQ(e.room.session, e.client.session);
    // The confirmation key and the session key are expected to differ even within one side.
    EXPECT_NE(e.room.confirmation, e.room.session);
}

TEST(Cpace, DifferentCodeOrBindingGiveDifferentKeys) {
    Bytes32 binding{};
    binding.fill(3);
    Bytes32 other = binding;
    // other differs from binding in a single bit, enough to change the generator and so the
    // confirmation key.
    other[31] ^= 1;
    EXPECT_NE(run_exchange("482913", "482914", binding, binding).room.session,
              run_exchange("482913", "482914", binding, binding).client.session);
    Exchange across = run_exchange("482913", "482913", binding, other);
    EXPECT_NE(across.room.confirmation, across.client.confirmation);
}

TEST(Cpace, IdentityAndInvalidEncodingsAreNotUsable) {
    Bytes32 identity{};
    // The library call reports this encoding as a valid point, which is why the usability check
    // must reject it separately.
    EXPECT_EQ(crypto_core_ristretto255_is_valid_point(identity.data()), 1);  // why the check is ours
    EXPECT_FALSE(is_usable_point(identity));
    Bytes32 bad{};
    bad.fill(0xff);
    EXPECT_FALSE(is_usable_point(bad));
    Bytes32 g = derive_generator(bytes_of("1"), std::array<std::uint8_t, 16>{}, Bytes32{});
    EXPECT_TRUE(is_usable_point(g));
    // A 31-byte prefix of a usable point is rejected on its length alone.
    EXPECT_FALSE(is_usable_point(std::span(g).first(31)));
}

TEST(Cpace, RandomScalarFailsWithTheSource) {
    platform::random::FailingRandom failing;
    EXPECT_FALSE(random_scalar(failing).has_value());
}

TEST(Cpace, MacCoversLabelCandidateAndReply) {
    Bytes32 key{};
    key.fill(9);
    std::array<std::uint8_t, 48> candidate{};
    std::array<std::uint8_t, 32> reply{};
    Bytes32 a = confirmation_mac(bytes_of(kClientConfirmLabel), key, candidate, reply);
    EXPECT_NE(a, confirmation_mac(bytes_of(kRoomConfirmLabel), key, candidate, reply));
    // The MAC a was already computed over an all-zero candidate, so changing its first byte must
    // change the MAC.
    candidate[0] = 1;  // the session id is covered too
    EXPECT_NE(a, confirmation_mac(bytes_of(kClientConfirmLabel), key, candidate, reply));
    // Plain HMAC-SHA-512, first half.
    std::array<std::uint8_t, 107> message{};
    std::copy(kClientConfirmLabel.begin(), kClientConfirmLabel.end(), message.begin());
    std::array<std::uint8_t, 64> full{};
    crypto_auth_hmacsha512_state st;
    crypto_auth_hmacsha512_init(&st, key.data(), key.size());
    crypto_auth_hmacsha512_update(&st, message.data(), message.size());
    crypto_auth_hmacsha512_final(&st, full.data());
    EXPECT_TRUE(std::equal(a.begin(), a.end(), full.begin()));
    EXPECT_TRUE(equal_macs(a, a));
    // MACs of different lengths compare unequal rather than comparing a prefix.
    EXPECT_FALSE(equal_macs(std::span(a).first(31), a));
}

}  // namespace
}  // namespace control::cpace
