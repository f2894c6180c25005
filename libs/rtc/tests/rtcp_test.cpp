/*
 * Round-trips RTCP packets through append_rtcp and parse_rtcp, and feeds parse_rtcp hand-built
 * datagrams to check what it accepts, what it refuses and what it reports. Hand-built feedback
 * packets come from feedback_header, which lays out the common feedback header with a zero length,
 * and set_length, which pads the packet and fills the length in. set_length must therefore run
 * only after the whole payload has been appended. FirFilter's repeat detection is checked on its
 * own, and a long loop of random bit damage ends the file.
 */
#include "rtc/rtcp.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>

namespace rtc {
namespace {

// Version 2 sits in the top bits with the format in the low five, then the packet type, a zero
// length for set_length to fill, then sender and media SSRC big-endian.
std::vector<uint8_t> feedback_header(uint8_t fmt, uint8_t type, uint32_t sender, uint32_t media) {
    return {static_cast<uint8_t>(0x80 | fmt), type, 0, 0,
            static_cast<uint8_t>(sender >> 24), static_cast<uint8_t>(sender >> 16), static_cast<uint8_t>(sender >> 8),
            static_cast<uint8_t>(sender), static_cast<uint8_t>(media >> 24), static_cast<uint8_t>(media >> 16),
            static_cast<uint8_t>(media >> 8), static_cast<uint8_t>(media)};
}

// Pads with zeros to a word boundary, then stores the length as words minus one; e.g. a 12-byte
// header plus 4 bytes of NACK is 16 bytes, 4 words, length 3.
void set_length(std::vector<uint8_t>& packet) {
    while (packet.size() % 4) packet.push_back(0);
    packet[2] = static_cast<uint8_t>((packet.size() / 4 - 1) >> 8);
    packet[3] = static_cast<uint8_t>(packet.size() / 4 - 1);
}

// A sender report with no report blocks is 28 bytes: 4 of header, 4 of SSRC and 20 of sender info.
TEST(Rtcp, SenderReportAndSdesMakeOneCompound) {
    SenderReport sr{0x11223344, 0xAABBCCDD00112233, 90000, 10, 12000, {}};
    Sdes sdes{{SdesChunk{0x11223344, "abcdefgh12345678"}}};
    std::vector<uint8_t> out;
    append_rtcp(out, sr);
    append_rtcp(out, sdes);
    ASSERT_EQ(out.size(), 28u + 28u);  // SDES: 4 + 4 + 2 + 16 + end item, padded
    EXPECT_EQ(out[0], 0x80);
    EXPECT_EQ(out[1], 200);
    EXPECT_EQ(out[3], 6);  // 28 bytes = 7 words
    // 0x81 is version 2 with a count of one chunk; 202 is SDES, as 200 above is the sender report.
    EXPECT_EQ(out[28], 0x81);
    EXPECT_EQ(out[29], 202);

    auto packets = parse_rtcp(out);
    ASSERT_TRUE(packets.has_value());
    ASSERT_EQ(packets->size(), 2u);
    EXPECT_EQ(std::get<SenderReport>((*packets)[0]), sr);
    EXPECT_EQ(std::get<Sdes>((*packets)[1]), sdes);
}

TEST(Rtcp, FeedbackPacketsRoundTrip) {
    const std::vector<RtcpPacket> all = {
        ReceiverReport{1, {ReportBlock{2, 25, -3, 70000, 12, 0x12345678, 65536}}},
        Nack{1, 2, {100, 101, 103, 117, 118, 500}},
        Pli{1, 2},
        Fir{1, {FirEntry{2, 7}, FirEntry{3, 255}}},
        Remb{1, 2'500'000, {2, 3}},
        Bye{{9}},
    };
    std::vector<uint8_t> out;
    for (const auto& p : all) append_rtcp(out, p);
    auto packets = parse_rtcp(out);
    ASSERT_TRUE(packets.has_value()) << to_string(packets.error());
    ASSERT_EQ(packets->size(), all.size());
    for (size_t i = 0; i < all.size(); ++i) {
        if (std::holds_alternative<Remb>(all[i])) {
            // Mantissa and exponent keep 18 significant bits.
            EXPECT_NEAR(static_cast<double>(std::get<Remb>((*packets)[i]).bitrate_bps), 2'500'000.0, 20.0);
            EXPECT_EQ(std::get<Remb>((*packets)[i]).ssrcs, (std::vector<uint32_t>{2, 3}));
        } else {
            EXPECT_EQ((*packets)[i], all[i]) << i;
        }
    }
}

TEST(Rtcp, NackBitmaskExpandsToLostPackets) {
    auto nack = feedback_header(1, 205, 7, 8);
    nack.insert(nack.end(), {0x00, 0x64, 0x00, 0x05});  // PID 100, BLP 0b101
    set_length(nack);
    auto packets = parse_rtcp(nack);  // reduced size: a lone feedback packet
    ASSERT_TRUE(packets.has_value());
    // Bit i of the bitmask marks PID + i + 1 as lost, so bits 0 and 2 add 101 and 103 to 100.
    EXPECT_EQ(std::get<Nack>((*packets)[0]).lost, (std::vector<uint16_t>{100, 101, 103}));
}

TEST(Rtcp, RembReadsExponentAndMantissa) {
    auto remb = feedback_header(15, 206, 7, 0);
    // one SSRC, exponent 2, mantissa 250000 → 1,000,000 bit/s
    uint32_t field = (1u << 24) | (2u << 18) | 250000u;
    remb.insert(remb.end(), {'R', 'E', 'M', 'B', static_cast<uint8_t>(field >> 24), static_cast<uint8_t>(field >> 16),
                             static_cast<uint8_t>(field >> 8), static_cast<uint8_t>(field), 0, 0, 0, 42});
    set_length(remb);
    auto packets = parse_rtcp(remb);
    ASSERT_TRUE(packets.has_value());
    EXPECT_EQ(std::get<Remb>((*packets)[0]), (Remb{7, 1'000'000, {42}}));
}

// Format 15 with packet type 205 is transport-wide feedback; the length is set once the FCI is in
// place.
std::vector<uint8_t> twcc_packet(std::initializer_list<uint8_t> fci) {
    auto packet = feedback_header(15, 205, 7, 8);
    packet.insert(packet.end(), fci);
    set_length(packet);
    return packet;
}

TEST(Rtcp, TransportFeedbackIsCheckedAndSummedUp) {
    struct Case {
        const char* what;
        std::vector<uint8_t> packet;
        std::optional<TransportFeedback> expected;
    };
    const Case cases[] = {
        // base 10, five packets, reference time 1 (64 ms), feedback count 3; two-bit
        // status vector: small, large, not received, small, small; +1 ms, −2 ms, +0, +2 ms
        {"status vector",
         twcc_packet({0x00, 0x0A, 0x00, 0x05, 0x00, 0x00, 0x01, 0x03, 0xD8, 0x50, 0x04, 0xFF, 0xF8, 0x00, 0x08}),
         TransportFeedback{7, 8, 10, 5, 4, 64000, 3}},
        {"run length, base about to wrap, reference −1",
         twcc_packet({0xFF, 0xFF, 0x00, 0x03, 0xFF, 0xFF, 0xFF, 0x00, 0x20, 0x03, 0x01, 0x01, 0x01}),
         TransportFeedback{7, 8, 65535, 3, 3, -64000, 0}},
        {"one-bit vector: 14 symbols, 4 received",
         twcc_packet({0x00, 0x01, 0x00, 0x0E, 0x00, 0x00, 0x00, 0x00, 0x80 | 0x25, 0x01, 0x01, 0x01, 0x01}),
         TransportFeedback{7, 8, 1, 14, 4, 0, 0}},
        {"run of 8191 small deltas with 4 bytes of them",
         twcc_packet({0x00, 0x01, 0x1F, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x3F, 0xFF, 0x01, 0x01, 0x01, 0x01}),
         std::nullopt},
        {"reserved symbol", twcc_packet({0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x60, 0x01}), std::nullopt},
        {"empty run", twcc_packet({0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}), std::nullopt},
        {"no chunks", twcc_packet({0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00}), std::nullopt},
    };
    for (const Case& c : cases) {
        auto packets = parse_rtcp(c.packet);
        // A case expecting nothing must make parse_rtcp refuse the whole datagram, not just drop
        // the packet.
        if (!c.expected) {
            EXPECT_FALSE(packets.has_value()) << c.what;
            continue;
        }
        ASSERT_TRUE(packets.has_value()) << c.what << ": " << to_string(packets.error());
        ASSERT_EQ(packets->size(), 1u) << c.what;
        EXPECT_EQ(std::get<TransportFeedback>((*packets)[0]), *c.expected) << c.what;
    }
}

TEST(Rtcp, FeedbackAnnouncingMillionsOfPacketsStaysSmall) {
    // 1200 bytes: 30 packets of 65535 not-received packets each, nine runs apiece.
    std::vector<uint8_t> datagram;
    for (int i = 0; i < 30; ++i) {
        // Each packet is 12 header bytes plus 26 of FCI, padded to 40, and 30 of them make 1200;
        // nine runs of 8191 are enough to cover 65535 packets.
        auto packet = twcc_packet({0x00, 0x00, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x1F, 0xFF, 0x1F, 0xFF, 0x1F, 0xFF,
                                   0x1F, 0xFF, 0x1F, 0xFF, 0x1F, 0xFF, 0x1F, 0xFF, 0x1F, 0xFF, 0x1F, 0xFF});
        datagram.insert(datagram.end(), packet.begin(), packet.end());
    }
    ASSERT_EQ(datagram.size(), 1200u);
    auto packets = parse_rtcp(datagram);
    ASSERT_TRUE(packets.has_value());
    ASSERT_EQ(packets->size(), 30u);
    for (const RtcpPacket& packet : *packets) EXPECT_EQ(std::get<TransportFeedback>(packet), (TransportFeedback{7, 8, 0, 65535, 0, 0, 0}));
}

TEST(Rtcp, EmptySdesItemEndingTheDatagram) {
    // Two empty CNAME items and no end item: the second ends at the very end.
    const std::vector<uint8_t> datagram = {0x81, 0xca, 0x00, 0x02, 0x00, 0x00, 0x11, 0x11, 0x01, 0x00, 0x01, 0x00};
    EXPECT_EQ(parse_rtcp(datagram).error(), RtcpError::BadPacket);
    // With its end item the same chunk is fine.
    const std::vector<uint8_t> ended = {0x81, 0xca, 0x00, 0x02, 0x00, 0x00, 0x11, 0x11, 0x01, 0x00, 0x00, 0x00};
    // Here the CNAME item is followed by an end item, and the chunk ends on a word boundary.
    auto packets = parse_rtcp(ended);
    ASSERT_TRUE(packets.has_value());
    EXPECT_EQ(std::get<Sdes>((*packets)[0]), (Sdes{{SdesChunk{0x1111, ""}}}));
}

TEST(Rtcp, BrokenDatagramsAreRefused) {
    // Fewer than 4 bytes cannot hold the common header.
    EXPECT_EQ(parse_rtcp(std::vector<uint8_t>{0x80, 200}).error(), RtcpError::TooShort);
    // 0x40 puts version 1 in the top two bits.
    EXPECT_EQ(parse_rtcp(std::vector<uint8_t>{0x40, 200, 0, 0}).error(), RtcpError::BadVersion);
    // A length field of 9 claims (9 + 1) × 4 = 40 bytes, but only 8 are present.
    EXPECT_EQ(parse_rtcp(std::vector<uint8_t>{0x80, 200, 0, 9, 0, 0, 0, 0}).error(), RtcpError::BadLength);
    // A receiver report counting one block needs 8 + 24 = 32 bytes, but this one has only 8.
    EXPECT_EQ(parse_rtcp(std::vector<uint8_t>{0x81, 201, 0, 1, 0, 0, 0, 0}).error(), RtcpError::BadPacket);
    // Unknown packet types are skipped.
    auto app = parse_rtcp(std::vector<uint8_t>{0x80, 204, 0, 0});
    ASSERT_TRUE(app.has_value());
    EXPECT_TRUE(app->empty());
}

TEST(Rtcp, FirRepeatsAreNotNewRequests) {
    FirFilter filter;
    // A repeat of the same pair is not new; changing either value makes it new.
    EXPECT_TRUE(filter.is_new({5, 1}));
    EXPECT_FALSE(filter.is_new({5, 1}));
    EXPECT_TRUE(filter.is_new({5, 2}));
    EXPECT_TRUE(filter.is_new({6, 2}));
}

TEST(Rtcp, RandomDamageNeverCrashesTheParser) {
    // Every packet type the parser reads is in the seed, and the seed must parse before any damage
    // is applied.
    std::vector<uint8_t> seed;
    append_rtcp(seed, ReceiverReport{1, {ReportBlock{2, 1, 2, 3, 4, 5, 6}}});
    append_rtcp(seed, Sdes{{SdesChunk{1, "cname"}}});
    append_rtcp(seed, Nack{1, 2, {1, 2, 3}});
    append_rtcp(seed, Fir{1, {FirEntry{2, 1}}});
    append_rtcp(seed, Remb{1, 100000, {2}});
    auto twcc = feedback_header(15, 205, 7, 8);
    twcc.insert(twcc.end(), {0x00, 0x0A, 0x00, 0x05, 0x00, 0x00, 0x01, 0x03, 0xD8, 0x50, 0x04, 0xFF, 0xF8, 0x00, 0x08});
    set_length(twcc);
    seed.insert(seed.end(), twcc.begin(), twcc.end());
    ASSERT_TRUE(parse_rtcp(seed).has_value());

    // The fixed seed 11 makes every run damage the bytes in the same way.
    std::mt19937 rng(11);
    for (int round = 0; round < 20000; ++round) {
        auto bytes = seed;
        // Each round flips one to six random bits, and one round in three also truncates the
        // datagram; only the absence of a crash is checked.
        int flips = 1 + static_cast<int>(rng() % 6);
        for (int i = 0; i < flips; ++i) bytes[rng() % bytes.size()] ^= static_cast<uint8_t>(1u << (rng() % 8));
        // rng() % size is below the size, so truncation always removes at least one byte and may
        // leave none.
        if (rng() % 3 == 0) bytes.resize(rng() % bytes.size());
        (void)parse_rtcp(bytes);
    }
}

}  // namespace
}  // namespace rtc
