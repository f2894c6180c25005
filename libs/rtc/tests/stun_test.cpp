/*
 * Tests STUN parsing, writing and message-integrity checks against the sample vectors. The writer
 * must rebuild them byte for byte. ICE attributes and error codes round-trip, and damaged messages
 * give named errors. Unknown comprehension-required attributes are listed rather than rejected,
 * and seeded random bit flips must not crash the parser or the integrity check.
 */
#include "rtc/stun.h"

#include "stun_padding.h"

#include <gtest/gtest.h>

#include <random>

namespace rtc {
namespace {

// The samples were signed with this password; stun_key turns it into the key that
// check_stun_integrity uses.
const std::string kPassword = "VOgYmcXo6WrTqBz/QlBxDz";
// The 12-byte transaction id shared by all three samples.
const StunTransactionId kTransaction = {0xb7, 0xe7, 0xa7, 0x01, 0xbc, 0x34, 0xd6, 0x86, 0xfa, 0x87, 0xdf, 0xae};

// RFC 5769 section 2.1.
const std::vector<uint8_t> kSampleRequest = {
    0x00, 0x01, 0x00, 0x58, 0x21, 0x12, 0xa4, 0x42, 0xb7, 0xe7, 0xa7, 0x01, 0xbc, 0x34, 0xd6, 0x86,
    0xfa, 0x87, 0xdf, 0xae, 0x80, 0x22, 0x00, 0x10, 0x53, 0x54, 0x55, 0x4e, 0x20, 0x74, 0x65, 0x73,
    0x74, 0x20, 0x63, 0x6c, 0x69, 0x65, 0x6e, 0x74, 0x00, 0x24, 0x00, 0x04, 0x6e, 0x00, 0x01, 0xff,
    0x80, 0x29, 0x00, 0x08, 0x93, 0x2f, 0xf9, 0xb1, 0x51, 0x26, 0x3b, 0x36, 0x00, 0x06, 0x00, 0x09,
    0x65, 0x76, 0x74, 0x6a, 0x3a, 0x68, 0x36, 0x76, 0x59, 0x20, 0x20, 0x20, 0x00, 0x08, 0x00, 0x14,
    0x9a, 0xea, 0xa7, 0x0c, 0xbf, 0xd8, 0xcb, 0x56, 0x78, 0x1e, 0xf2, 0xb5, 0xb2, 0xd3, 0xf2, 0x49,
    0xc1, 0xb5, 0x71, 0xa2, 0x80, 0x28, 0x00, 0x04, 0xe5, 0x7a, 0x3b, 0xcf};

// RFC 5769 section 2.2.
const std::vector<uint8_t> kSampleIpv4Response = {
    0x01, 0x01, 0x00, 0x3c, 0x21, 0x12, 0xa4, 0x42, 0xb7, 0xe7, 0xa7, 0x01, 0xbc, 0x34, 0xd6, 0x86,
    0xfa, 0x87, 0xdf, 0xae, 0x80, 0x22, 0x00, 0x0b, 0x74, 0x65, 0x73, 0x74, 0x20, 0x76, 0x65, 0x63,
    0x74, 0x6f, 0x72, 0x20, 0x00, 0x20, 0x00, 0x08, 0x00, 0x01, 0xa1, 0x47, 0xe1, 0x12, 0xa6, 0x43,
    0x00, 0x08, 0x00, 0x14, 0x2b, 0x91, 0xf5, 0x99, 0xfd, 0x9e, 0x90, 0xc3, 0x8c, 0x74, 0x89, 0xf9,
    0x2a, 0xf9, 0xba, 0x53, 0xf0, 0x6b, 0xe7, 0xd7, 0x80, 0x28, 0x00, 0x04, 0xc0, 0x7d, 0x4c, 0x96};

// RFC 5769 section 2.3.
const std::vector<uint8_t> kSampleIpv6Response = {
    0x01, 0x01, 0x00, 0x48, 0x21, 0x12, 0xa4, 0x42, 0xb7, 0xe7, 0xa7, 0x01, 0xbc, 0x34, 0xd6, 0x86,
    0xfa, 0x87, 0xdf, 0xae, 0x80, 0x22, 0x00, 0x0b, 0x74, 0x65, 0x73, 0x74, 0x20, 0x76, 0x65, 0x63,
    0x74, 0x6f, 0x72, 0x20, 0x00, 0x20, 0x00, 0x14, 0x00, 0x02, 0xa1, 0x47, 0x01, 0x13, 0xa9, 0xfa,
    0xa5, 0xd3, 0xf1, 0x79, 0xbc, 0x25, 0xf4, 0xb5, 0xbe, 0xd2, 0xb9, 0xd9, 0x00, 0x08, 0x00, 0x14,
    0xa3, 0x82, 0x95, 0x4e, 0x4b, 0xe6, 0x7b, 0xf1, 0x17, 0x84, 0xc9, 0x7c, 0x82, 0x92, 0xc2, 0x75,
    0xbf, 0xe3, 0xed, 0x41, 0x80, 0x28, 0x00, 0x04, 0xc8, 0xfb, 0x0b, 0x4c};

TEST(Stun, SampleRequestParsesAndVerifies) {
    auto m = parse_stun(kSampleRequest);
    ASSERT_TRUE(m.has_value()) << to_string(m.error());
    EXPECT_EQ(m->message_class, StunClass::Request);
    EXPECT_EQ(m->method, kStunBindingMethod);
    EXPECT_EQ(m->transaction_id, kTransaction);
    EXPECT_EQ(m->software, "STUN test client");
    EXPECT_EQ(m->priority, 0x6e0001ffu);
    EXPECT_EQ(m->ice_controlled, 0x932ff9b151263b36u);
    EXPECT_EQ(m->username, "evtj:h6vY");
    EXPECT_TRUE(m->has_fingerprint);
    // The check recomputes the integrity over the raw bytes, so the key made from any other
    // password gives false.
    EXPECT_TRUE(check_stun_integrity(kSampleRequest, *m, stun_key(kPassword)));
    EXPECT_FALSE(check_stun_integrity(kSampleRequest, *m, stun_key("wrong password")));
}

TEST(Stun, SampleResponsesGiveTheMappedAddresses) {
    auto v4 = parse_stun(kSampleIpv4Response);
    ASSERT_TRUE(v4.has_value());
    EXPECT_EQ(v4->message_class, StunClass::SuccessResponse);
    // The parser removes the XOR, so the field holds the plain address and port.
    EXPECT_EQ(v4->xor_mapped_address, base::SocketAddress::v4(192, 0, 2, 1, 32853));
    EXPECT_TRUE(check_stun_integrity(kSampleIpv4Response, *v4, stun_key(kPassword)));

    auto v6 = parse_stun(kSampleIpv6Response);
    ASSERT_TRUE(v6.has_value());
    // For IPv6 the XOR also takes in the transaction id; the same plain port comes out as in the
    // IPv4 sample.
    EXPECT_EQ(v6->xor_mapped_address, base::SocketAddress::parse("2001:db8:1234:5678:11:2233:4455:6677", 32853));
    EXPECT_TRUE(check_stun_integrity(kSampleIpv6Response, *v6, stun_key(kPassword)));
}

TEST(Stun, WriterRebuildsTheSampleVectorsByteForByte) {
    StunMessage request;
    request.transaction_id = kTransaction;
    request.software = "STUN test client";
    request.priority = 0x6e0001ff;
    request.ice_controlled = 0x932ff9b151263b36;
    request.username = "evtj:h6vY";
    // The third argument adds the fingerprint; the last one gives the padding the samples need for
    // byte equality.
    EXPECT_EQ(detail::write_stun_padded(request, stun_key(kPassword), true, 0x20), kSampleRequest);

    StunMessage v4;
    v4.message_class = StunClass::SuccessResponse;
    v4.transaction_id = kTransaction;
    v4.software = "test vector";
    v4.xor_mapped_address = base::SocketAddress::v4(192, 0, 2, 1, 32853);
    EXPECT_EQ(detail::write_stun_padded(v4, stun_key(kPassword), true, 0x20), kSampleIpv4Response);

    // Copying keeps class, transaction id and software, so the only difference is the address
    // family.
    StunMessage v6 = v4;
    v6.xor_mapped_address = base::SocketAddress::parse("2001:db8:1234:5678:11:2233:4455:6677", 32853);
    EXPECT_EQ(detail::write_stun_padded(v6, stun_key(kPassword), true, 0x20), kSampleIpv6Response);
}

TEST(Stun, IceAttributesRoundTrip) {
    StunMessage m;
    m.transaction_id = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    m.username = "abcd:efgh";
    m.priority = 1853824767;
    m.use_candidate = true;
    m.ice_controlling = 0x0102030405060708;
    // With a key, write_stun adds integrity that check_stun_integrity accepts under the same
    // password.
    auto bytes = write_stun(m, stun_key("pass"));
    ASSERT_TRUE(looks_like_stun(bytes));
    auto back = parse_stun(bytes);
    ASSERT_TRUE(back.has_value());
    EXPECT_TRUE(back->use_candidate);
    EXPECT_EQ(back->ice_controlling, m.ice_controlling);
    // Only controlling was set, and the two role attributes stay separate.
    EXPECT_FALSE(back->ice_controlled.has_value());
    EXPECT_TRUE(check_stun_integrity(bytes, *back, stun_key("pass")));

    StunMessage error;
    error.message_class = StunClass::ErrorResponse;
    error.error_code = StunErrorCode{487, "Role Conflict"};
    // Written with no key, so the check here is the round trip of code and reason only.
    auto parsed_error = parse_stun(write_stun(error));
    ASSERT_TRUE(parsed_error.has_value());
    EXPECT_EQ(parsed_error->message_class, StunClass::ErrorResponse);
    EXPECT_EQ(parsed_error->error_code, error.error_code);
}

TEST(Stun, AnAttributeWithNoValueCanEndTheMessage) {
    // A check that nominates, written without integrity or fingerprint: its
    // last attribute, USE-CANDIDATE, has no value and ends at the very end.
    const std::vector<uint8_t> bytes = {0x00, 0x01, 0x00, 0x04, 0x21, 0x12, 0xa4, 0x42, 0x01, 0x02, 0x03, 0x04,
                                        0x05, 0x06, 0x07, 0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x00, 0x25, 0x00, 0x00};
    auto parsed = parse_stun(bytes);
    ASSERT_TRUE(parsed.has_value()) << to_string(parsed.error());
    EXPECT_TRUE(parsed->use_candidate);

    StunMessage m;
    m.transaction_id = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    m.use_candidate = true;
    // An empty key and false write neither integrity nor fingerprint, giving exactly the 24 bytes
    // above.
    EXPECT_EQ(write_stun(m, {}, false), bytes);
}

TEST(Stun, DamagedMessagesAreRefused) {
    auto flipped = kSampleRequest;
    flipped[30] ^= 1;  // inside SOFTWARE: covered by the fingerprint
    EXPECT_EQ(parse_stun(flipped).error(), StunError::BadFingerprint);

    // The header's length field still counts the four removed bytes, so the body is shorter than
    // declared.
    auto truncated = std::vector<uint8_t>(kSampleRequest.begin(), kSampleRequest.end() - 4);
    EXPECT_EQ(parse_stun(truncated).error(), StunError::TooShort);

    auto no_cookie = kSampleRequest;
    // Byte 4 starts the magic cookie, and without it the bytes are not taken for STUN at all.
    no_cookie[4] = 0;
    EXPECT_EQ(parse_stun(no_cookie).error(), StunError::NotStun);
    EXPECT_FALSE(looks_like_stun(no_cookie));

    // Integrity over a changed body fails even without a fingerprint.
    StunMessage m;
    m.username = "a:b";
    // The username is signed but no fingerprint is added, so the damage below is not caught while
    // parsing.
    auto bytes = write_stun(m, stun_key("pw"), false);
    // Offset 24 is the first value byte of the first attribute, after the 20-byte header and the
    // 4-byte attribute header.
    bytes[24] = 'x';
    auto parsed = parse_stun(bytes);
    ASSERT_TRUE(parsed.has_value());
    // The message still parses, and only the integrity check notices the change.
    EXPECT_FALSE(check_stun_integrity(bytes, *parsed, stun_key("pw")));
}

TEST(Stun, UnknownComprehensionRequiredAttributesAreReported) {
    StunMessage m;
    auto bytes = write_stun(m, {}, false);
    // Append an unknown attribute 0x0033 with a 2-byte value.
    bytes.insert(bytes.end(), {0x00, 0x33, 0x00, 0x02, 0xAA, 0xBB, 0x00, 0x00});
    // Only the low byte of the length is rewritten; the body stays under 256 bytes, so the high
    // byte remains zero.
    bytes[3] = static_cast<uint8_t>(bytes.size() - kStunHeaderSize);
    auto parsed = parse_stun(bytes);
    ASSERT_TRUE(parsed.has_value());
    // 0x0033 is below 0x8000, in the comprehension-required range, so it is reported instead of
    // silently skipped.
    EXPECT_EQ(parsed->unknown_required, std::vector<uint16_t>{0x0033});
}

TEST(Stun, RandomDamageNeverCrashesTheParser) {
    std::mt19937 rng(7);
    const std::vector<std::vector<uint8_t>> seeds = {kSampleRequest, kSampleIpv4Response, kSampleIpv6Response};
    for (int round = 0; round < 20000; ++round) {
        auto bytes = seeds[round % seeds.size()];
        int flips = 1 + static_cast<int>(rng() % 6);
        // Each flip changes a single bit, unlike the whole-byte damage in the RTP test.
        for (int i = 0; i < flips; ++i) bytes[rng() % bytes.size()] ^= static_cast<uint8_t>(1u << (rng() % 8));
        if (rng() % 3 == 0) bytes.resize(rng() % bytes.size());
        auto parsed = parse_stun(bytes);
        if (parsed) (void)check_stun_integrity(bytes, *parsed, stun_key(kPassword));
    }
}

}  // namespace
}  // namespace rtc
