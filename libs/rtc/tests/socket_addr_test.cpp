/*
 * Checks that SocketAddr parses IPv4 and IPv6 text, prints it with IPv6 in brackets, and
 * round-trips through sockaddr_storage. Host names, incomplete IPv4 and empty text must be
 * refused.
 */
#include "rtc/socket_addr.h"

#include <gtest/gtest.h>

#include <sys/socket.h>

namespace rtc {
namespace {

TEST(SocketAddr, TextAndSystemFormsRoundTrip) {
    struct Case {
        const char* ip;
        uint16_t port;
        const char* text;
    };
    const Case cases[] = {
        {"127.0.0.1", 5000, "127.0.0.1:5000"},
        {"192.0.2.255", 1, "192.0.2.255:1"},
        {"::1", 9, "[::1]:9"},
        {"2001:db8::8:1", 65535, "[2001:db8::8:1]:65535"},
    };
    for (const auto& c : cases) {
        auto address = SocketAddr::parse(c.ip, c.port);
        ASSERT_TRUE(address.has_value()) << c.ip;
        EXPECT_EQ(to_string(*address), c.text);
        sockaddr_storage storage;
        unsigned length = address->to_sockaddr(storage);
        // The lengths returned match sockaddr_in (16) and sockaddr_in6 (28).
        EXPECT_EQ(length, address->is_v6 ? 28u : 16u);
        EXPECT_EQ(SocketAddr::from_sockaddr(reinterpret_cast<sockaddr*>(&storage)), address);
    }
    // parse does not resolve names; a host name is simply refused.
    EXPECT_FALSE(SocketAddr::parse("example.local", 1).has_value());
    EXPECT_FALSE(SocketAddr::parse("1.2.3", 1).has_value());
    EXPECT_FALSE(SocketAddr::parse("", 1).has_value());
    EXPECT_EQ(SocketAddr::v4(10, 1, 2, 3, 4), SocketAddr::parse("10.1.2.3", 4));
}

}  // namespace
}  // namespace rtc
