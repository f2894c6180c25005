/*
 * Checks UdpSocket against real loopback traffic: the route lookup, the system's own error text,
 * truncation of an oversized datagram without losing the next one, an empty result on time-out,
 * and no heap allocation on an idle receive.
 */
#include "transport/udp_socket.h"

#include <alloc-counter/alloc_counter.h>
#include <gtest/gtest.h>

#include <vector>

namespace transport {
namespace {

// Port 0 makes each socket bound here take a free port from the system.
const base::SocketAddress kLoopback = base::SocketAddress::v4(127, 0, 0, 1, 0);

TEST(UdpSocket, LocalAddressTowardLoopbackIsLoopback) {
    auto local = local_ip_toward(base::SocketAddress::v4(127, 0, 0, 1, 47802));
    ASSERT_TRUE(local) << local.error().message;
    EXPECT_EQ(base::to_string(*local), "127.0.0.1:0");
}

TEST(UdpSocket, UnreachableRoomGivesTheSystemsError) {
    // The system refuses to route a plain socket toward the broadcast address.
    auto local = local_ip_toward(base::SocketAddress::v4(255, 255, 255, 255, 0));
    ASSERT_FALSE(local);
    EXPECT_EQ(base::to_string(local.error()), "Permission denied (os error 13)");
}

TEST(UdpSocket, LongDatagramIsSeenAsTruncated) {
    auto receiver = udp_socket(kLoopback).value();
    auto sender = udp_socket(kLoopback).value();
    auto to = receiver.local_address().value();
    ASSERT_NE(to.port, 0);
    // 3000 bytes overflow the 2000-byte buffer; the 100-byte datagram sent after it must still
    // arrive whole and be credited to the sender's bound address.
    std::vector<uint8_t> big(3000, 7), small(100, 9);
    ASSERT_TRUE(sender.send_to(big, to));
    ASSERT_TRUE(sender.send_to(small, to));
    std::vector<uint8_t> buffer(2000);
    // The first value() checks that the expected holds no error; the second checks that the
    // optional holds a datagram.
    auto first = receiver.receive(buffer).value().value();
    EXPECT_TRUE(first.truncated);
    auto second = receiver.receive(buffer).value().value();
    EXPECT_FALSE(second.truncated);
    EXPECT_EQ(second.length, 100u);
    EXPECT_EQ(second.source, sender.local_address().value());
}

TEST(UdpSocket, ReceiveTimesOutWithNothing) {
    auto socket = udp_socket(kLoopback).value();
    ASSERT_TRUE(socket.set_receive_timeout(std::chrono::milliseconds(1)));
    std::vector<uint8_t> buffer(2000);
    auto result = socket.receive(buffer);
    ASSERT_TRUE(result) << to_string(result.error());
    EXPECT_EQ(*result, std::nullopt);
}

// The media thread's idle wakes, a few hundred a second, end this way.
TEST(UdpSocket, ReceiveWithNothingToReadAllocatesNothing) {
    auto socket = udp_socket(kLoopback).value();
    std::vector<uint8_t> buffer(2000);
    // Both a zero and a one-millisecond time-out are tried, since either can end an idle wait.
    for (auto timeout : {std::chrono::milliseconds(0), std::chrono::milliseconds(1)}) {
        ASSERT_TRUE(socket.set_receive_timeout(timeout));
        // allocations.count() must stay 0 across the receive alone.
        alloc_counter::AllocationCount allocations;
        (void)socket.receive(buffer);
        EXPECT_EQ(allocations.count(), 0u) << "time-out " << timeout.count() << " ms";
    }
}

}  // namespace
}  // namespace transport
