#include "platform/hresult.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(ErrorMessage, PrefersTheErrorObjectsOwnDescriptionWithoutTrailingSpace) {
    EXPECT_EQ(error_message(WinError{hresult::E_FAIL, "the device broke \r\n\t"}), "the device broke");
    EXPECT_EQ(error_message(WinError{hresult::E_ACCESSDENIED, ""}), "access denied");
    EXPECT_EQ(error_message(WinError{0x80001234u, ""}), "");
}

TEST(SystemMessage, HasATextForEveryCodeTheLayersProduce) {
    using namespace hresult;
    for (HResult code : {S_OK, E_NOINTERFACE, E_POINTER, E_FAIL, E_ACCESSDENIED, E_OUTOFMEMORY, E_INVALIDARG,
                         DXGI_ERROR_INVALID_CALL, DXGI_ERROR_NOT_FOUND, DXGI_ERROR_MORE_DATA, DXGI_ERROR_UNSUPPORTED,
                         DXGI_ERROR_DEVICE_REMOVED, DXGI_ERROR_DEVICE_RESET, DXGI_ERROR_NOT_CURRENTLY_AVAILABLE,
                         DXGI_ERROR_ACCESS_LOST, DXGI_ERROR_WAIT_TIMEOUT, DXGI_ERROR_SESSION_DISCONNECTED,
                         DXGI_ERROR_ACCESS_DENIED, E_NOTIMPL, E_UNEXPECTED, REGDB_E_CLASSNOTREG,
                         ERROR_MOD_NOT_FOUND_RESULT, MF_E_BUFFERTOOSMALL, MF_E_INVALIDMEDIATYPE, MF_E_NOTACCEPTING,
                         MF_E_ATTRIBUTENOTFOUND, MF_E_NO_EVENTS_AVAILABLE, MF_E_TRANSFORM_TYPE_NOT_SET,
                         MF_E_TRANSFORM_STREAM_CHANGE, MF_E_TRANSFORM_NEED_MORE_INPUT, MF_E_UNSUPPORTED_D3D_TYPE,
                         MF_E_TRANSFORM_ASYNC_LOCKED}) {
        EXPECT_FALSE(system_message(code).empty()) << std::hex << code;
    }
    // Wrapped status codes are looked up apart from the result table.
    EXPECT_EQ(system_message(hresult::E_FAIL | 0x10000000u), "");
}

TEST(WindowsErrorText, PutsTheCodeAfterTheTrimmedMessage) {
    EXPECT_EQ(windows_error_text(0x887A0022u, "Not available.\r\n"), "Not available. (0x887A0022)");
    EXPECT_EQ(windows_error_text(0x887A0022u, " \t\r\n"), "0x887A0022");
    EXPECT_EQ(windows_error_text(0, ""), "0x00000000");
}

}  // namespace
}  // namespace platform
