/*
 * Tests RtxSender, which stores sent media packets and answers NACK lists by sending them again.
 * With RTX stream parameters, each copy goes out under the RTX ssrc and payload type with its own
 * sequence counter, and the original sequence number is put in front of the payload. Without them,
 * the original bytes go out unchanged. The fixture hands out transport sequence numbers and
 * collects every packet that is sent.
 */
#include "rtc/rtx.h"

#include <gtest/gtest.h>

namespace rtc {
namespace {

using namespace std::chrono_literals;

// Every test time is an offset from this one instant.
const base::Instant kStart = base::Instant{} + std::chrono::hours(1);

struct RtxSenderTest : ::testing::Test {
    // Starts at 1000, and each call of next_transport's function takes the next number, so the
    // i-th resent packet carries 1000 + i.
    uint16_t transport_counter = 1000;
    std::vector<std::vector<uint8_t>> sent;

    std::function<uint16_t()> next_transport() {
        return [this] { return transport_counter++; };
    }
    std::function<void(std::span<const uint8_t>)> collect() {
        // Copies each packet, so tests can parse them after answer_nack has returned.
        return [this](std::span<const uint8_t> p) { sent.emplace_back(p.begin(), p.end()); };
    }

    // A media packet carries 50 bytes, all equal to the low byte of its sequence number. Its
    // marker is set on even numbers, its timestamp is 9000 plus the sequence number and its
    // transport sequence equals the sequence number, so each resent copy can be traced back.
    std::vector<uint8_t> media_packet(uint16_t sequence) {
        std::vector<uint8_t> payload(50, static_cast<uint8_t>(sequence));
        return write_rtp(RtpHeader{96, sequence % 2 == 0, sequence, 9000u + sequence, 0xAAAA},
                         kOfferedExtensions, HeaderExtensionValues{"0", sequence, std::nullopt}, payload);
    }

    void remember(RtxSender& rtx, uint16_t from, uint16_t to, base::Instant at) {
        // The loop compares with != and a wrapped to + 1, so 65530 to 5 passes through 65535 and 0
        // and stores 12 packets.
        for (uint16_t s = from; s != static_cast<uint16_t>(to + 1); ++s) rtx.remember(media_packet(s), at);
    }
};

TEST_F(RtxSenderTest, NackedPacketsGoOutInTheRtxStream) {
    // The second argument, 500, is where the RTX sequence numbers start, as the check on 500 + i
    // shows.
    RtxSender rtx(RtxStreamParams{0xBBBB, 97}, 500);
    remember(rtx, 65530, 5, kStart);  // across the wrap
    const std::vector<uint16_t> lost = {65534, 2, 40};  // 40 was never sent
    EXPECT_EQ(rtx.answer_nack(lost, kStart + 30ms, kOfferedExtensions, HeaderExtensionValues{"0"}, next_transport(),
                              collect()),
              2u);
    ASSERT_EQ(sent.size(), 2u);
    for (size_t i = 0; i < sent.size(); ++i) {
        uint16_t original = lost[i];
        auto packet = parse_rtp(sent[i], kOfferedExtensions);
        ASSERT_TRUE(packet.has_value());
        EXPECT_EQ(packet->header.payload_type, 97);
        EXPECT_EQ(packet->header.ssrc, 0xBBBBu);
        EXPECT_EQ(packet->header.sequence_number, 500 + i);
        EXPECT_EQ(packet->header.timestamp, 9000u + original);
        EXPECT_EQ(packet->header.marker, original % 2 == 0);
        EXPECT_EQ(packet->mid, "0");
        EXPECT_EQ(packet->transport_sequence, 1000 + i);  // fresh, not the original's
        // 52 = 2 bytes of original sequence number + 50 bytes of original payload.
        ASSERT_EQ(packet->payload.size(), 52u);
        EXPECT_EQ(packet->payload[0] << 8 | packet->payload[1], original);  // OSN
        EXPECT_EQ(packet->payload[2], static_cast<uint8_t>(original));
    }
}

TEST_F(RtxSenderTest, RepeatsWithinTheIntervalAndOldPacketsAreNotResent) {
    // Judging by the checks below, the config gives 16 slots, a 1000 ms limit on age and a 20 ms
    // minimum between repeats.
    RtxSender rtx(RtxStreamParams{0xBBBB, 97}, 0, RtxConfig{16, 1000ms, 20ms});
    remember(rtx, 0, 20, kStart);
    const std::vector<uint16_t> lost = {10};
    auto answer = [&](base::Instant at) {
        // Without a transport counter or extension ids, RTX copies are still sent.
        return rtx.answer_nack(lost, at, {}, {}, nullptr, collect());
    };
    EXPECT_EQ(answer(kStart + 10ms), 1u);
    // Only 10 ms after the previous send, and 20 ms is required.
    EXPECT_EQ(answer(kStart + 20ms), 0u);  // NACK repeated too soon
    // Exactly 20 ms later, a repeat is allowed again.
    EXPECT_EQ(answer(kStart + 30ms), 1u);
    EXPECT_EQ(answer(kStart + 1100ms), 0u);  // too old

    // 2 and 18 share a slot when there are 16, and 18 was stored later.
    const std::vector<uint16_t> overwritten = {2};  // slot reused by 18 (16 slots)
    EXPECT_EQ(rtx.answer_nack(overwritten, kStart + 40ms, {}, {}, nullptr, collect()), 0u);
}

TEST_F(RtxSenderTest, WithoutRtxTheOriginalIsSentAgain) {
    RtxSender plain(std::nullopt, 0);
    auto original = media_packet(7);
    plain.remember(original, kStart);
    const std::vector<uint16_t> lost = {7};
    // The transport counter and the ids are given, but the check below requires the bytes to be
    // identical, so the original's transport sequence stays.
    EXPECT_EQ(plain.answer_nack(lost, kStart + 5ms, kOfferedExtensions, {}, next_transport(), collect()), 1u);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], original);
}

}  // namespace
}  // namespace rtc
