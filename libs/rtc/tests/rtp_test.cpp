/*
 * Builds RTP packets with write_rtp, reads them back with parse_rtp and checks each field. It also
 * checks which extensions are left out, the size limit of the span writer, file-time to NTP
 * conversion and the errors for broken input. A seeded random-damage loop only requires that
 * parsing never crashes.
 */
#include "rtc/rtp.h"

#include <gtest/gtest.h>

#include <random>

namespace rtc {
namespace {

TEST(Rtp, HeaderAndAllExtensionsRoundTrip) {
    RtpHeader header{96, true, 65535, 0x12345678, 0xCAFEBABE};
    // The values fill all three offered extensions, and the capture time has no offset, so its
    // element carries 8 bytes of data after its 1-byte header.
    HeaderExtensionValues values{"1", uint16_t{4242}, AbsCaptureTime{0x0102030405060708, std::nullopt}};
    std::vector<uint8_t> payload = {1, 2, 3, 4, 5};
    auto bytes = write_rtp(header, kOfferedExtensions, values, payload);
    // 12 + 4 + (2 + 3 + 9 → 16) + 5
    EXPECT_EQ(bytes.size(), 12u + 4 + 16 + 5);
    EXPECT_EQ(bytes[0], 0x90);  // version 2, extension bit
    // Offset 12 is the first byte after the fixed header, where 0xBEDE announces one-byte
    // extension elements.
    EXPECT_EQ(bytes[12], 0xBE);
    EXPECT_EQ(bytes[13], 0xDE);
    EXPECT_EQ(bytes[16], 0x10);  // id 1, one byte

    // Parsing needs the same id map the writer used, or the elements could not be matched to mid,
    // transport sequence and capture time.
    auto packet = parse_rtp(bytes, kOfferedExtensions);
    ASSERT_TRUE(packet.has_value());
    EXPECT_EQ(packet->header, header);
    EXPECT_EQ(packet->mid, "1");
    EXPECT_EQ(packet->transport_sequence, 4242);
    EXPECT_EQ(packet->abs_capture_time, values.abs_capture_time);
    EXPECT_EQ(std::vector<uint8_t>(packet->payload.begin(), packet->payload.end()), payload);
}

TEST(Rtp, ExtensionsWithIdZeroOrNoValueAreLeftOut) {
    RtpHeader header{111, false, 1, 2, 3};
    // Every id is zero here, so no extension may be written, however many values are given.
    HeaderExtensionIds none{};
    auto plain = write_rtp(header, none, HeaderExtensionValues{"0", uint16_t{1}, AbsCaptureTime{}}, {});
    EXPECT_EQ(plain.size(), kRtpHeaderSize);
    // The extension bit is clear because no element was written.
    EXPECT_EQ(plain[0], 0x80);

    // The empty mid and missing transport sequence are dropped, so only the capture time, with its
    // offset, is written.
    HeaderExtensionValues with_offset{"", std::nullopt, AbsCaptureTime{42, -7}};
    auto offset = write_rtp(header, kOfferedExtensions, with_offset, {});
    auto parsed = parse_rtp(offset, kOfferedExtensions);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_TRUE(parsed->mid.empty());
    EXPECT_FALSE(parsed->transport_sequence.has_value());
    EXPECT_EQ(parsed->abs_capture_time, with_offset.abs_capture_time);
    // With the offset the capture time holds 16 data bytes, so its element is 1 + 16 = 17 bytes,
    // rounded up to 20.
    EXPECT_EQ(rtp_header_size(kOfferedExtensions, with_offset), 12u + 4 + 20);
}

TEST(Rtp, WriterRefusesASmallBuffer) {
    std::array<uint8_t, 20> small{};
    std::array<uint8_t, 16> body{};
    // A 12-byte header plus a 16-byte body needs 28 bytes, more than the 20 on hand, so nothing is
    // written and 0 comes back.
    EXPECT_EQ(write_rtp(small, RtpHeader{}, {}, {}, {}, body), 0u);
    // An 8-byte body fills the buffer exactly: 12 + 8 = 20.
    EXPECT_EQ(write_rtp(small, RtpHeader{}, {}, {}, {}, std::span(body).first(8)), 20u);
}

TEST(Rtp, FileTimeBecomesNtp) {
    // 1970-01-01 is 11644473600 s after 1601 and 2208988800 s after 1900.
    uint64_t unix_epoch = 11644473600ULL * 10'000'000ULL;
    EXPECT_EQ(ntp_from_filetime(unix_epoch), 2208988800ULL << 32);
    // 5,000,000 ticks are half a second, which is 0x80000000 in the 32-bit NTP fraction.
    EXPECT_EQ(ntp_from_filetime(unix_epoch + 5'000'000), (2208988800ULL << 32) | 0x80000000ULL);
    // The two-argument form takes the low 32 bits first and the high 32 bits second.
    EXPECT_EQ(ntp_from_filetime(static_cast<uint32_t>(unix_epoch), static_cast<uint32_t>(unix_epoch >> 32)),
              2208988800ULL << 32);
    // A zero file time gives zero rather than a time before 1900.
    EXPECT_EQ(ntp_from_filetime(uint64_t{0}), 0u);
}

TEST(Rtp, ParserRefusesBrokenPackets) {
    // Eleven bytes are one short of the fixed header.
    EXPECT_EQ(parse_rtp(std::vector<uint8_t>(11, 0x80), {}).error(), RtpError::TooShort);
    // 0x40 puts version 1 in the top two bits.
    EXPECT_EQ(parse_rtp(std::vector<uint8_t>(12, 0x40), {}).error(), RtpError::BadVersion);
    auto padded = write_rtp(RtpHeader{}, {}, {}, std::vector<uint8_t>{1, 2, 3, 0, 0, 2});
    // With the padding bit set, the last payload byte, 2, counts the trailing bytes to strip, so 6
    // bytes shrink to 4.
    padded[0] |= 0x20;
    auto p = parse_rtp(padded, {});
    ASSERT_TRUE(p.has_value());
    EXPECT_EQ(p->payload.size(), 4u);
    // A padding count of 50 exceeds the whole payload.
    padded.back() = 50;
    EXPECT_EQ(parse_rtp(padded, {}).error(), RtpError::BadPadding);

    // A second byte of 200 lies in the RTCP packet-type range, while 96 is read as an RTP payload
    // type.
    EXPECT_TRUE(looks_like_rtcp(std::vector<uint8_t>{0x80, 200, 0}));
    EXPECT_FALSE(looks_like_rtcp(std::vector<uint8_t>{0x80, 96, 0}));
    EXPECT_TRUE(looks_like_rtp_or_rtcp(std::vector<uint8_t>{0x80, 96, 0}));
    // 22 has zero in its top two bits, so it is not version 2.
    EXPECT_FALSE(looks_like_rtp_or_rtcp(std::vector<uint8_t>{22, 254, 253}));

    // The fixed seed makes every run replay the same damage.
    std::mt19937 rng(5);
    auto seed = write_rtp(RtpHeader{96, true, 1, 2, 3}, kOfferedExtensions,
                          HeaderExtensionValues{"0", uint16_t{7}, AbsCaptureTime{1, 2}}, std::vector<uint8_t>(30, 9));
    for (int round = 0; round < 5000; ++round) {
        auto bytes = seed;
        for (int i = 0; i < 4; ++i) bytes[rng() % bytes.size()] ^= static_cast<uint8_t>(rng());
        // The new length can be zero, which also exercises the empty input.
        if (rng() % 3 == 0) bytes.resize(rng() % bytes.size());
        (void)parse_rtp(bytes, kOfferedExtensions);
    }
}

}  // namespace
}  // namespace rtc
