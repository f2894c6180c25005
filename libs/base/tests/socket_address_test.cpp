/*
 * Checks SocketAddress::parse on numeric IPv4 and IPv6 text and its refusal of names, malformed
 * text and padded text. It also checks the text that to_string and fmt give back, which must parse
 * to the same address. IPv6 comes back lower-case, with a run of zero groups shortened to "::".
 */
#include "base/socket_address.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace {

using base::SocketAddress;

TEST(SocketAddress, ReadsAndWritesTheUsualNotations) {
    struct Case {
        const char* ip;
        std::uint16_t port;
        const char* text;  // to_string of what was read
    };
    const Case cases[] = {
        {"127.0.0.1", 47800, "127.0.0.1:47800"},
        {"192.0.2.255", 1, "192.0.2.255:1"},
        {"0.0.0.0", 0, "0.0.0.0:0"},
        {"::1", 9, "[::1]:9"},
        {"::", 9, "[::]:9"},
        {"2001:db8::8:1", 65535, "[2001:db8::8:1]:65535"},
        {"2001:DB8:0:0:1:0:0:1", 5, "[2001:db8::1:0:0:1]:5"},  // first of two equal runs
        {"2001:db8:0:1:1:1:1:1", 5, "[2001:db8:0:1:1:1:1:1]:5"},  // a lone zero group stays
        {"fe80::", 5, "[fe80::]:5"},
        {"::ffff:192.0.2.1", 5, "[::ffff:192.0.2.1]:5"},
        {"::ffff:c000:201", 5, "[::ffff:192.0.2.1]:5"},
        {"1:2:3:4:5:6:7:8", 5, "[1:2:3:4:5:6:7:8]:5"},
        {"1:2:3:4:5:6:1.2.3.4", 5, "[1:2:3:4:5:6:102:304]:5"},
    };
    for (const auto& c : cases) {
        auto address = SocketAddress::parse(c.ip, c.port);
        ASSERT_TRUE(address.has_value()) << c.ip;
        EXPECT_EQ(to_string(*address), c.text);
        EXPECT_EQ(fmt::format("{}", *address), c.text);
        // The text reads back as the same address.
        EXPECT_EQ(SocketAddress::parse(address->ip_text(), c.port), address) << c.ip;
    }
    EXPECT_EQ(SocketAddress::parse("10.1.2.3", 4), SocketAddress::v4(10, 1, 2, 3, 4));
    EXPECT_TRUE(SocketAddress::parse("10.1.2.3", 4)->is_v4());
    EXPECT_TRUE(SocketAddress::parse("::1", 4)->is_v6());
}

TEST(SocketAddress, RefusesWhatIsNotANumericAddress) {
    const char* bad[] = {"", "example.local", "1.2.3", "1.2.3.4.5", "256.1.1.1", "01.2.3.4", "1..2.3",
                         "1.2.3.4 ", " 1.2.3.4", "1.2.3.", ":", ":::", "1:2", "1::2::3", "12345::",
                         "1:2:3:4:5:6:7:8:9", "1:2:3:4:5:6:7::8", "::1:", ":1::", "fe80::1%eth0",
                         "[::1]", "::1.2.3", "1.2.3.4::", "g::", "1:2:3:4:5:6:7:1.2.3.4"};
    for (const char* text : bad) EXPECT_FALSE(SocketAddress::parse(text, 1).has_value()) << text;
    // The view is 8 bytes long, so the trailing NUL is part of the text and is refused rather than
    // ending it.
    EXPECT_FALSE(SocketAddress::parse(std::string_view("1.2.3.4\0", 8), 1).has_value());
}

TEST(SocketAddress, ShowsTheZoneOfAnIpv6Address) {
    auto link_local = *SocketAddress::parse("fe80::1", 47800);
    // The zone is set on the field directly, and both to_string and debug_string show it as %3.
    link_local.scope_id = 3;
    EXPECT_EQ(to_string(link_local), "[fe80::1%3]:47800");
    EXPECT_EQ(debug_string(link_local), "[fe80::1%3]:47800");
    EXPECT_EQ(SocketAddress::v6(link_local.ip, 47800, 3), link_local);
}

}  // namespace
