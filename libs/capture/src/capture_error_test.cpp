/*
 * Checks the texts of every error kind and how a failed call's code picks its kind. The first test
 * runs one table through to_string, the fmt formatter and debug_string. The second covers each
 * code in the unavailable list, a few codes that fall to Backend, and the cancel code.
 */
#include "capture/capture_error.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace capture {
namespace {

namespace hresult = platform::hresult;
using platform::HResult;
TEST(CaptureError, DisplaysItsFixedTexts) {
    struct Case {
        CaptureError error;
        const char* text;
        const char* debug;
    };
    // Each case gives the error, its display text and its debug text. The Backend detail holds
    // backslashes: the display text keeps them as they are, while the debug text doubles each one.
    const Case cases[] = {
        {CaptureError::invalid_config("GPU conversion is on (use next_i420)"),
         "invalid capture configuration: GPU conversion is on (use next_i420)",
         "InvalidConfig(\"GPU conversion is on (use next_i420)\")"},
        {CaptureError::invalid_frame("zero dimension"), "invalid frame: zero dimension",
         "InvalidFrame(\"zero dimension\")"},
        {CaptureError::unsupported(), "native capture is not implemented for this platform yet", "Unsupported"},
        {CaptureError::unavailable("x"), "capture unavailable: x", "Unavailable(\"x\")"},
        {CaptureError::backend("display \\\\.\\DISPLAY1 is not attached"),
         "capture backend: display \\\\.\\DISPLAY1 is not attached",
         "Backend(\"display \\\\\\\\.\\\\DISPLAY1 is not attached\")"},
        {CaptureError::permission_denied(),
         "screen recording isn't allowed: in System Settings > Privacy & Security > Screen & System Audio "
         "Recording, turn on Lumaspire, then quit and reopen it",
         "PermissionDenied"},
        {CaptureError::cancelled(), "cancelled", "Cancelled"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(to_string(c.error), c.text);
        // The fmt formatter must give the same text as to_string.
        EXPECT_EQ(fmt::format("{}", c.error), c.text);
        EXPECT_EQ(debug_string(c.error), c.debug);
    }
}

TEST(CaptureError, FailedCallSplitsByCode) {
    const auto denied = capture_hresult_error("DuplicateOutput", hresult::kAccessDenied, "Access is denied.");
    // The expected text shows the platform text with the code appended in hex inside parentheses
    // after the message.
    EXPECT_EQ(denied, CaptureError::unavailable("DuplicateOutput: Access is denied. (0x80070005)"));
    for (HResult code : {hresult::kDxgiUnsupported, hresult::kDxgiDeviceRemoved,
                         hresult::kDxgiDeviceReset, hresult::kDxgiNotCurrentlyAvailable,
                         hresult::kDxgiAccessLost, hresult::kDxgiSessionDisconnected,
                         hresult::kDxgiAccessDenied, hresult::kAccessDenied})
        EXPECT_EQ(capture_hresult_error("c", code, "").kind, CaptureError::Kind::Unavailable) << code;
    // Success and the more-data code are expected to fall to Backend as well: only the listed
    // codes mean the display is unavailable.
    for (HResult code : {hresult::kPointer, hresult::kOk, hresult::kDxgiMoreData, hresult::kFail})
        EXPECT_EQ(capture_hresult_error("c", code, "").kind, CaptureError::Kind::Backend) << code;
    // The person cancelled the system's dialog: a stop, not a failure.
    EXPECT_EQ(debug_string(capture_hresult_error("DuplicateOutput1", hresult::kCancelled, "cancelled in the dialog")),
              "Cancelled");
}

}  // namespace
}  // namespace capture
