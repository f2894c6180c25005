/*
 * Tests the Pacer's classification, its queue order and its timing using whole Instant values,
 * with a callable sink that records what pace sends. A separate set of tests covers TestDrop's
 * drop rate and checks that its random sequence can be replayed. The timing tests all send
 * 1200-byte datagrams, so each send moves next_send by 384 µs.
 */
#include "transport/pacer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

namespace transport {
namespace {

using namespace std::chrono_literals;

// Builds a version-2 RTP-like datagram whose body is filled with tag, so tests can tell queued
// packets apart by byte 2.
std::vector<uint8_t> rtp(uint8_t pt, size_t length, uint8_t tag = 0) {
    std::vector<uint8_t> d(length, tag);
    d[0] = 0x80;
    d[1] = pt;
    return d;
}

struct Sent {
    std::vector<std::vector<uint8_t>> datagrams;
    // Records a copy of every datagram pace hands over, in send order.
    void operator()(std::span<const uint8_t> bytes, const base::SocketAddress&) { datagrams.emplace_back(bytes.begin(), bytes.end()); }
};

const base::SocketAddress kRoom = base::SocketAddress::v4(127, 0, 0, 1, 5000);

TEST(Pacer, ClassifiesByPayloadType) {
    Pacer pacer(base::Instant{});
    // Until payload types are set, nothing counts as video.
    EXPECT_EQ(pacer.classify(rtp(96, 100)), PacketKind::Other);  // no payload types yet
    pacer.set_payload_types(96, 97);
    EXPECT_EQ(pacer.classify(rtp(96, 100)), PacketKind::Video);
    // 96 | 0x80 is 224; the classifier masks it back to 96.
    EXPECT_EQ(pacer.classify(rtp(96 | 0x80, 100)), PacketKind::Video);  // marker bit
    EXPECT_EQ(pacer.classify(rtp(97, 100)), PacketKind::Retransmission);
    EXPECT_EQ(pacer.classify(rtp(111, 100)), PacketKind::Other);
    // Eleven bytes is one short of the 12-byte RTP header.
    EXPECT_EQ(pacer.classify(rtp(96, 11)), PacketKind::Other);
    auto dtls = rtp(96, 100);
    // A first byte of 22 falls outside 0x80–0xBF, so the datagram is not RTP.
    dtls[0] = 22;
    EXPECT_EQ(pacer.classify(dtls), PacketKind::Other);
}

TEST(Pacer, RetransmissionsOvertakeQueuedVideo) {
    base::Instant t0{};
    Pacer pacer(t0);
    pacer.set_payload_types(96, 97);
    for (int i = 0; i < 50; ++i) pacer.enqueue(rtp(96, 1200, uint8_t(i)), kRoom, PacketKind::Video, t0);
    pacer.enqueue(rtp(97, 1200, 0xEE), kRoom, PacketKind::Retransmission, t0);
    Sent sent;
    // Only one datagram is due at t0, and it is the retransmission even though it was enqueued
    // after 50 video packets.
    pacer.pace(t0, sent);
    ASSERT_EQ(sent.datagrams.size(), 1u);
    EXPECT_EQ(sent.datagrams[0][1], 97);
    // 1200 bytes at 25 Mbit/s take 384 µs.
    EXPECT_EQ(pacer.next_send(), t0 + 384us);
    // By 50 × 384 µs = 19 200 µs all the video is due. Byte 2 of datagrams[1] is tag 0, showing
    // the video queue kept first-in, first-out order.
    pacer.pace(t0 + 384us * 50, sent);
    EXPECT_EQ(sent.datagrams.size(), 51u);
    EXPECT_EQ(sent.datagrams[1][2], 0);
    EXPECT_FALSE(pacer.has_queued());
}

TEST(Pacer, IdleTimeBuildsNoBurst) {
    base::Instant t0{};
    Pacer pacer(t0);
    pacer.set_payload_types(96, 97);
    base::Instant later = t0 + 60s;
    // Enqueued 60 s after the pacer was built at t0; enqueue resets the schedule to later.
    for (int i = 0; i < 10; ++i) pacer.enqueue(rtp(96, 1200), kRoom, PacketKind::Video, later);
    Sent sent;
    pacer.pace(later, sent);
    EXPECT_EQ(sent.datagrams.size(), 1u);
    // One microsecond before the next slot, nothing more is sent.
    pacer.pace(later + 383us, sent);
    EXPECT_EQ(sent.datagrams.size(), 1u);
    pacer.pace(later + 384us, sent);
    EXPECT_EQ(sent.datagrams.size(), 2u);
}

TEST(Pacer, KeepsPaceOverALargeKeyframe) {
    base::Instant t0{};
    Pacer pacer(t0);
    pacer.set_payload_types(96, 97);
    // 1 500 000 / 1200 = 1250 packets.
    const size_t packets = 1'500'000 / 1200;
    for (size_t i = 0; i < packets; ++i) pacer.enqueue(rtp(96, 1200), kRoom, PacketKind::Video, t0);
    Sent sent;
    // Each 1 ms call sends all packets that are due by then.
    for (base::Instant t = t0; pacer.has_queued(); t += 1ms) pacer.pace(t, sent);
    EXPECT_EQ(sent.datagrams.size(), packets);
    // 1250 × 384 µs = 480 000 µs; the schedule does not drift over many calls.
    EXPECT_EQ(pacer.next_send(), t0 + std::chrono::microseconds(384 * packets));  // 0.48 s for 1.5 MB
}

TEST(TestDrop, WithholdsTheChosenShareOfLargeDatagrams) {
    // A default TestDrop never drops.
    TestDrop off;
    for (int i = 0; i < 100; ++i) EXPECT_FALSE(off.should_drop(1200));

    TestDrop all{100.0};
    // 199 bytes is below the 200-byte floor, so even a 100 % setting keeps it.
    EXPECT_FALSE(all.should_drop(199));
    for (int i = 0; i < 100; ++i) EXPECT_TRUE(all.should_drop(200));
    EXPECT_EQ(all.dropped, 100u);

    TestDrop tenth{10.0};
    int dropped = 0;
    for (int i = 0; i < 10000; ++i) dropped += tenth.should_drop(1200) ? 1 : 0;
    // About one in ten of 10 000 drops, within ±100; dropped must match the count exactly.
    EXPECT_NEAR(dropped, 1000, 100);
    EXPECT_EQ(tenth.dropped, static_cast<uint64_t>(dropped));
}

TEST(TestDrop, FollowsTheXorshiftSequence) {
    TestDrop drop{50.0};
    // The test expects a default-built TestDrop to start from this state, and replays the same
    // shifts to predict each decision.
    uint64_t x = 0x2545F4914F6CDD1DULL;
    for (int i = 0; i < 20; ++i) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        // 500 bytes is above the floor, so each call consumes one step of the sequence.
        EXPECT_EQ(drop.should_drop(500), 50.0 > static_cast<double>(x % 10000) / 100.0);
    }
}

}  // namespace
}  // namespace transport
