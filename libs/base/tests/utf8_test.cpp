/*
 * Checks from_utf8_lossy: well-formed text, including an embedded NUL, comes back unchanged, and
 * each ill-formed piece becomes the replacement text `r`.
 */
#include "base/utf8.h"

#include <gtest/gtest.h>

namespace {

TEST(FromUtf8Lossy, KeepsTextAndReplacesEachIllFormedPiece) {
    const std::string r = "\xEF\xBF\xBD";
    struct Case {
        std::string bytes;
        std::string text;
    };
    // Literals are split, as in "a\xFF" "b", so the following letter is not read as part of the
    // hex escape.
    const Case cases[] = {
        {"", ""},
        {"room-pc", "room-pc"},
        {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
        {"a\xFF" "b", "a" + r + "b"},
        {"\x80\x80", r + r},                                  // lone continuation bytes
        {"\xC0\xAF", r + r},                                  // overlong: no valid lead
        {"\xE0\x80\xAF", r + r + r},                          // overlong three-byte form
        {"\xED\xA0\x80", r + r + r},                          // a surrogate
        {"\xF4\x90\x80\x80", r + r + r + r},                  // past U+10FFFF
        {"\xE2\x82" "x", r + "x"},                            // truncated: one replacement
        {"\xF0\x9F\x98", r},                                  // truncated at the end
        {"\xF0\x9F\x98\xF0\x9F\x98\x80", r + "\xF0\x9F\x98\x80"},
        {std::string("a\0b", 3), std::string("a\0b", 3)},
    };
    // A truncated but otherwise valid prefix counts as one piece, while bytes that can never start
    // a valid sequence count as one piece each.
    for (const auto& c : cases) EXPECT_EQ(base::from_utf8_lossy(c.bytes), c.text) << c.bytes;
}

}  // namespace
