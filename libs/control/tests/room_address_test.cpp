/*
 * Checks, from a table of texts, how parse_room_address trims outer white space (Unicode spaces
 * included) and splits off a port, and that remove_white_space drops every white space character.
 * A port is taken after a single colon or after a bracketed host. A text with several unbracketed
 * colons stays whole as the host. A port that is missing, signed negative, spaced, above 65535 or
 * overflowing gives 47800.
 */
#include "control/room_address.h"

#include <gtest/gtest.h>

#include "test_support.h"
#include "white_space.h"

namespace control {
namespace {

struct AddressCase {
    std::string text;
    std::string host;
    std::uint16_t port;
};

// gtest prints each parameter through this, so test names show listing_name's ASCII form: letters,
// digits, '-' and '.' kept, every other byte as '_' plus two hex digits, at most 40 bytes, "empty"
// for "".
void PrintTo(const AddressCase& c, std::ostream* os) { *os << testing_support::listing_name(c.text); }

class RoomAddressTable : public testing::TestWithParam<AddressCase> {};

TEST_P(RoomAddressTable, SplitsHostAndPort) {
    const AddressCase& c = GetParam();
    RoomAddress address = parse_room_address(c.text);
    EXPECT_EQ(address.host, c.host) << "room text [" << c.text << "]";
    EXPECT_EQ(address.port, c.port) << "room text [" << c.text << "]";
}

// Leading zeros and a '+' sign are accepted, and port 0 is kept as given. An unclosed '[' leaves
// the whole text as the host, and white space inside the text, as in "room-7 :5000", stays in the
// host.
INSTANTIATE_TEST_SUITE_P(
    Texts, RoomAddressTable,
    testing::Values(AddressCase{"  room-7 \u3000", "room-7", 47800},
                    AddressCase{"\t\u00a0room-7\u2029", "room-7", 47800},
                    AddressCase{"room-7:5000", "room-7", 5000},
                    AddressCase{"room-7:", "room-7", 47800},
                    AddressCase{"room-7:+5000", "room-7", 5000},
                    AddressCase{"room-7:-5000", "room-7", 47800},
                    AddressCase{"room-7:65536", "room-7", 47800},
                    AddressCase{"room-7:65535", "room-7", 65535},
                    AddressCase{"room-7:99999999999999999999", "room-7", 47800},
                    AddressCase{"room-7:0", "room-7", 0},
                    AddressCase{"room-7:00080", "room-7", 80},
                    AddressCase{"room-7:+", "room-7", 47800},
                    AddressCase{"room-7: 5000", "room-7", 47800},
                    AddressCase{"room-7 :5000", "room-7 ", 5000},
                    AddressCase{"192.0.2.10:8080", "192.0.2.10", 8080},
                    AddressCase{"fe80::1", "fe80::1", 47800},
                    AddressCase{"[fe80::1]:5000", "fe80::1", 5000},
                    AddressCase{"[fe80::1]", "fe80::1", 47800},
                    AddressCase{"[fe80::1]x5000", "fe80::1", 47800},
                    AddressCase{"[::1", "[::1", 47800},
                    AddressCase{":5000", "", 5000},
                    AddressCase{"a:b:c", "a:b:c", 47800},
                    AddressCase{"", "", 47800},
                    AddressCase{" \u3000 ", "", 47800},
                    AddressCase{"r\u00a0oom", "r\u00a0oom", 47800}));

// Case is kept, and characters outside white space pass through unchanged.
TEST(WhiteSpace, RemovesEveryWhiteSpaceCharacterAndKeepsCase) {
    EXPECT_EQ(remove_white_space("12 34\t56\u00a078\u300090"), "1234567890");
    EXPECT_EQ(remove_white_space("aB c"), "aBc");
    EXPECT_EQ(remove_white_space(" \u2000\u200a\u205f"), "");
    // Not white space: zero-width space and a stray continuation byte.
    EXPECT_EQ(remove_white_space("1\u200b2"), "1\u200b2");
    // The literal is split so the escape \x80 cannot swallow the following 2 as a further hex
    // digit.
    EXPECT_EQ(remove_white_space("1\x80 2"), "1\x80" "2");
}

}  // namespace
}  // namespace control
