/*
 * Checks parse_xft_dpi on resource text: 96 when Xft.dpi is absent, fractions rounded (96.6 gives
 * 97), a space before the colon accepted, a longer name ignored, and a non-number rejected.
 */
#include <gtest/gtest.h>

#include "x11/objects.h"

namespace platform::dxgi {
namespace {

TEST(XftDpi, ReadsTheResourceAndAssumes96WithoutIt) {
    struct Case {
        const char* resources;
        std::optional<uint32_t> dpi;
    };
    // An entry of std::nullopt expects parse_xft_dpi to return no value.
    const Case cases[] = {
        {"", 96},
        {"Xcursor.size:\t24\n", 96},
        {"Xcursor.size:\t24\nXft.dpi:\t144\n", 144},
        {"Xft.dpi: 120", 120},
        {"Xft.dpi:\t96.6\n", 97},
        {"Xft.dpinot:\t200\nXft.dpi :\t192\n", 192},
        {"Xft.dpi:\tlarge\n", std::nullopt},
    };
    for (const Case& c : cases) {
        auto got = x11::parse_xft_dpi(c.resources);
        if (c.dpi) {
            ASSERT_TRUE(got.has_value()) << c.resources;
            EXPECT_EQ(*got, *c.dpi) << c.resources;
        } else {
            EXPECT_FALSE(got.has_value()) << c.resources;
        }
    }
}

}  // namespace
}  // namespace platform::dxgi
