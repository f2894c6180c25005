/*
 * Runs the real system resolver on names that need no network.
 */
#include "platform/winsock/name_lookup.h"

#include <gtest/gtest.h>

namespace platform::winsock {
namespace {

TEST(NameLookup, LocalhostGivesLoopbackAddressesWithThePort) {
    auto found = getaddrinfo("localhost", 47800);
    ASSERT_TRUE(found.has_value());
    ASSERT_FALSE(found->empty());
    // localhost may resolve to IPv4, IPv6 or both. Every entry must be one of the two loopback
    // addresses and carry the port given.
    for (const auto& address : *found) {
        EXPECT_EQ(address.port, 47800);
        EXPECT_TRUE(address == base::SocketAddress::v4(127, 0, 0, 1, 47800) ||
                    address == *base::SocketAddress::parse("::1", 47800))
            << base::to_string(address);
    }
}

TEST(NameLookup, AnAddressInTextIsItsOwnAnswer) {
    // Address text is converted without a lookup.
    auto found = getaddrinfo("192.0.2.10", 9);
    ASSERT_TRUE(found.has_value());
    ASSERT_EQ(found->size(), 1u);  // one for stream sockets, none for the others
    EXPECT_EQ(found->front(), base::SocketAddress::v4(192, 0, 2, 10, 9));
}

}  // namespace
}  // namespace platform::winsock
