/*
 * Holds base::SocketAddress's text forms to the system's inet_ntop and inet_pton over many sample
 * addresses. It also round-trips to_sockaddr and from_sockaddr with ports and a scope id.
 */
#include "platform/winsock/socket_address.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <random>
#include <vector>

namespace platform::winsock {
namespace {

using base::SocketAddress;

// inet_ntop reads 16 bytes of ip for IPv6 and only the first 4 for IPv4.
std::string system_text(const SocketAddress& address) {
    char text[INET6_ADDRSTRLEN] = {};
    ::inet_ntop(address.is_v6() ? AF_INET6 : AF_INET, address.ip.data(), text, sizeof text);
    return text;
}

// Addresses whose text has the interesting shapes: zero runs of every length
// and place, IPv4-compatible and -mapped forms, and random ones.
std::vector<SocketAddress> sample_addresses() {
    std::vector<SocketAddress> all;
    std::mt19937 random(7);
    // Each of the 8 mask bits makes one 16-bit word non-zero, with word + 1 in its low byte. The
    // 256 masks therefore give zero runs of every length and position.
    for (unsigned mask = 0; mask < 256; ++mask) {
        std::array<std::uint8_t, 16> ip{};
        for (int word = 0; word < 8; ++word) {
            if (mask & (1u << word)) ip[2 * word + 1] = static_cast<std::uint8_t>(word + 1);
        }
        all.push_back(SocketAddress::v6(ip, 1));
        // Setting bytes 10 and 11 to 0xFF gives the IPv4-mapped form whenever the first five words
        // are zero.
        ip[10] = ip[11] = 0xFF;
        all.push_back(SocketAddress::v6(ip, 2));
    }
    for (int i = 0; i < 2000; ++i) {
        std::array<std::uint8_t, 16> ip{};
        // About a third of the bytes are zero, so random addresses still contain zero words. The
        // fixed seed makes the set the same on every run.
        for (auto& b : ip) b = (random() % 3 == 0) ? 0 : static_cast<std::uint8_t>(random());
        all.push_back(SocketAddress::v6(ip, static_cast<std::uint16_t>(random())));
        // IPv4 addresses reuse the first four random bytes.
        all.push_back(SocketAddress::v4(ip[0], ip[1], ip[2], ip[3], static_cast<std::uint16_t>(random())));
    }
    return all;
}

TEST(SocketAddressText, AgreesWithTheSystemBothWays) {
    for (const SocketAddress& address : sample_addresses()) {
        const std::string text = system_text(address);
        // The address's own text must equal inet_ntop's, and parsing that text must give back the
        // same address and port.
        ASSERT_EQ(address.ip_text(), text);
        std::array<std::uint8_t, 16> read{};
        ASSERT_EQ(::inet_pton(address.is_v6() ? AF_INET6 : AF_INET, text.c_str(), read.data()), 1);
        auto parsed = SocketAddress::parse(text, address.port);
        ASSERT_TRUE(parsed.has_value()) << text;
        EXPECT_EQ(parsed, address) << text;
    }
    // Texts the system refuses are refused too.
    for (const char* text : {"01.2.3.4", "1.2.3", "::1.2.3", "1::2::3", "12345::", "fe80::1%1", " ::1"}) {
        std::array<std::uint8_t, 16> read{};
        EXPECT_NE(::inet_pton(AF_INET6, text, read.data()), 1);
        EXPECT_FALSE(SocketAddress::parse(text, 1).has_value()) << text;
    }
}

TEST(SystemSocketAddress, RoundTripsWithPortAndZone) {
    auto link_local = *SocketAddress::parse("fe80::1", 47800);
    link_local.scope_id = 2;
    const SocketAddress cases[] = {SocketAddress::v4(127, 0, 0, 1, 5000), *SocketAddress::parse("::1", 9),
                                   *SocketAddress::parse("2001:db8::8:1", 65535), link_local};
    for (const auto& address : cases) {
        // to_sockaddr zeroes the storage first, so it needs no initializer here.
        sockaddr_storage storage;
        const unsigned length = to_sockaddr(address, storage);
        EXPECT_EQ(length, address.is_v6() ? sizeof(sockaddr_in6) : sizeof(sockaddr_in));
        EXPECT_EQ(from_sockaddr(reinterpret_cast<sockaddr*>(&storage), length), address);
        // Too short for its family, or another family: nothing.
        EXPECT_FALSE(from_sockaddr(reinterpret_cast<sockaddr*>(&storage), length - 1).has_value());
    }
    // A family other than IPv4 and IPv6 is refused even with a full-size buffer.
    sockaddr_storage unix_address{};
    unix_address.ss_family = AF_UNIX;
    EXPECT_FALSE(from_sockaddr(reinterpret_cast<sockaddr*>(&unix_address), sizeof unix_address).has_value());
    EXPECT_FALSE(from_sockaddr(nullptr, 0).has_value());
}

}  // namespace
}  // namespace platform::winsock
