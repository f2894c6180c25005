/*
 * Checks enum_names tables, where each row gives a key its name and optional text. Any key without
 * a row, including a value outside the enumeration, gets the fallback name and text, and lookups
 * also work at compile time.
 */
#include "base/enum_names.h"

#include <gtest/gtest.h>

namespace {

enum class Colour { Red, Green, Blue };

constexpr auto kColours = base::enum_names<Colour>(
    {
        {Colour::Red, "Red", "red light"},
        {Colour::Green, "Green", "green light"},
    },
    "Colour", "some light");

static_assert(kColours.name(Colour::Green) == "Green");

TEST(EnumNames, GivesTheRowsNameAndText) {
    EXPECT_EQ(kColours.name(Colour::Red), "Red");
    EXPECT_EQ(kColours.text(Colour::Red), "red light");
    EXPECT_EQ(kColours.text(Colour::Green), "green light");
}

TEST(EnumNames, AValueMissingFromTheTableGetsTheFallback) {
    EXPECT_EQ(kColours.name(Colour::Blue), "Colour");
    EXPECT_EQ(kColours.text(Colour::Blue), "some light");
    EXPECT_EQ(kColours.name(static_cast<Colour>(7)), "Colour");
}

TEST(EnumNames, KeysNeedNotBeAnEnumeration) {
    // Rows of two fields carry no text, so text() of a listed key is empty. A single fallback
    // string covers names.
    constexpr auto messages = base::enum_names<unsigned>({{0x10u, "FLUSH"}, {0x20u, "DRAIN"}}, "OTHER");
    EXPECT_EQ(messages.name(0x20u), "DRAIN");
    EXPECT_EQ(messages.name(0x30u), "OTHER");
    EXPECT_EQ(messages.text(0x10u), "");
}

}  // namespace
