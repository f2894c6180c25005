/*
 * Checks the choice between the error object's description and the code's text, the table's
 * coverage, and the formatting of the code after a message.
 */
#include "platform/hresult.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(ErrorMessage, PrefersTheErrorObjectsOwnDescriptionWithoutTrailingSpace) {
    // The trailing "\r\n\t" and the space before it are dropped from the error object's own
    // description.
    EXPECT_EQ(error_message(WinError{hresult::kFail, "the device broke \r\n\t"}), "the device broke");
    EXPECT_EQ(error_message(WinError{hresult::kAccessDenied, ""}), "access denied");
    // A code missing from the table, with no description, gives empty text rather than a
    // placeholder.
    EXPECT_EQ(error_message(WinError{0x80001234u, ""}), "");
}

TEST(SystemMessage, HasATextForEveryCodeTheLayersProduce) {
    using namespace hresult;
    for (HResult code : {kOk, kNoInterface, kPointer, kFail, kAccessDenied, kOutOfMemory, kInvalidArg,
                         kDxgiInvalidCall, kDxgiNotFound, kDxgiMoreData, kDxgiUnsupported,
                         kDxgiDeviceRemoved, kDxgiDeviceReset, kDxgiNotCurrentlyAvailable,
                         kDxgiAccessLost, kDxgiWaitTimeout, kDxgiSessionDisconnected,
                         kDxgiAccessDenied, kNotImpl, kUnexpected, kClassNotReg,
                         kModNotFound, kMfBufferTooSmall, kMfInvalidMediaType, kMfNotAccepting,
                         kMfAttributeNotFound, kMfNoEventsAvailable, kMfTransformTypeNotSet,
                         kMfTransformStreamChange, kMfTransformNeedMoreInput, kMfUnsupportedD3dType,
                         kMfTransformAsyncLocked}) {
        // The code is streamed in hex so that a failure names the code that lacks a text.
        EXPECT_FALSE(system_message(code).empty()) << std::hex << code;
    }
    // Wrapped status codes are looked up apart from the result table.
    EXPECT_EQ(system_message(hresult::kFail | 0x10000000u), "");
}

TEST(WindowsErrorText, PutsTheCodeAfterTheTrimmedMessage) {
    EXPECT_EQ(windows_error_text(0x887A0022u, "Not available.\r\n"), "Not available. (0x887A0022)");
    // A message of white space only trims to empty, so the code is printed alone without
    // parentheses.
    EXPECT_EQ(windows_error_text(0x887A0022u, " \t\r\n"), "0x887A0022");
    EXPECT_EQ(windows_error_text(0, ""), "0x00000000");
}

}  // namespace
}  // namespace platform
