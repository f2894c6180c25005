#include "rtc/packet_history.h"

#include <alloc-counter/alloc_counter.h>
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "engine_media.h"

namespace rtc {
namespace {

using namespace std::chrono_literals;

std::vector<uint8_t> packet(uint16_t sequence, size_t size) {
    std::vector<uint8_t> bytes(size, 0);
    bytes[0] = 0x80;
    bytes[2] = static_cast<uint8_t>(sequence >> 8);
    bytes[3] = static_cast<uint8_t>(sequence);
    return bytes;
}

// A frame's packets are equal parts of it, so their size changes from frame
// to frame: once every slot has held a packet, one of any size the engine
// sends is stored without allocating.
TEST(PacketHistory, WarmSlotsTakeLargerPacketsWithoutAllocating) {
    constexpr uint16_t kSlots = 64;
    PacketHistory history(kSlots, 1s);
    const base::Instant now = base::now();
    for (uint16_t s = 0; s < kSlots; ++s) history.store(packet(s, 600), now);

    std::vector<std::vector<uint8_t>> larger;
    for (uint16_t s = 0; s < kSlots; ++s) larger.push_back(packet(kSlots + s, 600 + s * (kMaxDatagram - 600) / kSlots));
    alloc_counter::AllocationCount allocations;
    for (const auto& bytes : larger) history.store(bytes, now);
    EXPECT_EQ(allocations.count(), 0u);

    const auto last = history.find(2 * kSlots - 1, now);
    ASSERT_TRUE(last);
    EXPECT_EQ(last->packet.size(), larger.back().size());
}

}  // namespace
}  // namespace rtc
