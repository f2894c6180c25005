/*
 * Checks three text helpers: error_message prefers an error's own description with trailing
 * whitespace trimmed, system_message has a text for every result code the layers return, and
 * x11::parse_xft_dpi reads the Xft.dpi resource out of the root window's resource text.
 */
#include "platform/dxgi/hresult.h"

#include <gtest/gtest.h>

#include "x11/objects.h"

namespace platform::dxgi {
namespace {

TEST(ErrorMessage, PrefersTheErrorObjectsOwnDescriptionWithoutTrailingSpace) {
    EXPECT_EQ(error_message(WinError{hresult::E_FAIL, "the device broke \r\n\t"}), "the device broke");
    // With an empty description the message comes from the code's own system text.
    EXPECT_EQ(error_message(WinError{hresult::E_ACCESSDENIED, ""}), "access denied");
    // A code outside the result table, with no description, gives an empty message rather than a
    // made-up one.
    EXPECT_EQ(error_message(WinError{0x80001234u, ""}), "");
}

TEST(SystemMessage, HasATextForEveryCodeTheLayersProduce) {
    using namespace hresult;
    for (HResult code : {S_OK, E_NOINTERFACE, E_POINTER, E_FAIL, E_ACCESSDENIED, E_OUTOFMEMORY, E_INVALIDARG,
                         DXGI_ERROR_INVALID_CALL, DXGI_ERROR_NOT_FOUND, DXGI_ERROR_MORE_DATA, DXGI_ERROR_UNSUPPORTED,
                         DXGI_ERROR_DEVICE_REMOVED, DXGI_ERROR_DEVICE_RESET, DXGI_ERROR_NOT_CURRENTLY_AVAILABLE,
                         DXGI_ERROR_ACCESS_LOST, DXGI_ERROR_WAIT_TIMEOUT, DXGI_ERROR_SESSION_DISCONNECTED,
                         DXGI_ERROR_ACCESS_DENIED}) {
        EXPECT_FALSE(system_message(code).empty()) << std::hex << code;
    }
    // Wrapped status codes are looked up apart from the result table.
    EXPECT_EQ(system_message(hresult::E_FAIL | 0x10000000u), "");
}

TEST(XftDpi, ReadsTheResourceAndAssumes96WithoutIt) {
    struct Case {
        const char* resources;
        std::optional<uint32_t> dpi;
    };
    // A missing key gives 96, but a key present with a non-number value gives no result. A
    // fractional value is rounded (96.6 becomes 97). A key that only begins with "Xft.dpi" is
    // skipped, and a space before the colon is allowed.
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
