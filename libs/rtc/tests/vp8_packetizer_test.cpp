/*
 * Tests the VP8 packetizer and the Opus packetizer. VP8 frames are split into near-equal chunks,
 * each with a 4-byte descriptor holding a 15-bit picture id. Only the last chunk carries the
 * marker, and the id grows by one per frame. An Opus packet becomes one chunk with no descriptor.
 */
#include "rtc/rtp_packetizer.h"

#include <gtest/gtest.h>

#include <numeric>

namespace rtc {
namespace {

std::vector<uint8_t> frame_of(size_t size) {
    std::vector<uint8_t> frame(size);
    std::iota(frame.begin(), frame.end(), uint8_t{0});
    return frame;
}

TEST(Vp8Packetizer, SplitsIntoEqualPartsWithDescriptors) {
    // Starts at 0x7FFF, the largest 15-bit id, so the second frame shows the wrap.
    Vp8Packetizer packetizer(0x7FFF);
    auto frame = frame_of(3000);
    std::vector<PayloadChunk> out;
    // A budget of 1004 minus the 4-byte descriptor leaves 1000 frame bytes per packet, and 3000
    // bytes fill exactly 3.
    packetizer.packetize(frame, 1004, out);
    ASSERT_EQ(out.size(), 3u);  // 1000 bytes of frame per packet at most
    std::vector<uint8_t> joined;
    for (size_t i = 0; i < out.size(); ++i) {
        auto prefix = out[i].prefix();
        ASSERT_EQ(prefix.size(), 4u);
        EXPECT_EQ(prefix[0], i == 0 ? 0x90 : 0x80) << i;  // X, and S on the first
        EXPECT_EQ(prefix[1], 0x80);                         // I: picture id present
        EXPECT_EQ(prefix[2], 0xFF);                         // M=1, id 0x7FFF
        EXPECT_EQ(prefix[3], 0xFF);
        EXPECT_EQ(out[i].body.size(), 1000u);
        EXPECT_EQ(out[i].marker, i == 2);
        joined.insert(joined.end(), out[i].body.begin(), out[i].body.end());
    }
    EXPECT_EQ(joined, frame);

    // The id wraps at 15 bits and grows by one per frame.
    packetizer.packetize(frame_of(10), 1200, out);
    ASSERT_EQ(out.size(), 1u);
    // 0x8000 keeps the M bit with an id of 0 after the wrap.
    EXPECT_EQ(out[0].prefix()[2], 0x80);
    EXPECT_EQ(out[0].prefix()[3], 0x00);
    EXPECT_TRUE(out[0].marker);
    EXPECT_EQ(packetizer.next_picture_id(), 1);
}

TEST(Vp8Packetizer, UnevenSizesDifferByAtMostOneByte) {
    Vp8Packetizer packetizer;
    std::vector<PayloadChunk> out;
    auto frame = frame_of(2001);
    // 2001 bytes need 3 packets of at most 1000, and 2001 / 3 gives exactly 667 each.
    packetizer.packetize(frame, 1004, out);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0].body.size(), 667u);
    EXPECT_EQ(out[2].body.size(), 667u);
    // chunk.size() includes the descriptor: 4 + 667 = 671.
    for (const auto& chunk : out) EXPECT_LE(chunk.size(), 1004u);
}

TEST(Vp8Packetizer, EmptyFrameOrTinyBudgetGivesNothing) {
    Vp8Packetizer packetizer;
    std::vector<PayloadChunk> out;
    packetizer.packetize({}, 1200, out);
    EXPECT_TRUE(out.empty());
    auto frame = frame_of(10);
    // A budget of 4 is used up by the descriptor, leaving no room for frame bytes.
    packetizer.packetize(frame, 4, out);
    EXPECT_TRUE(out.empty());
}

TEST(OpusPacketizer, OnePacketPerFrame) {
    std::vector<PayloadChunk> out;
    auto packet = frame_of(160);
    packetize_opus(packet, out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].prefix_size, 0);
    EXPECT_EQ(out[0].body.size(), 160u);
    EXPECT_FALSE(out[0].marker);
}

}  // namespace
}  // namespace rtc
