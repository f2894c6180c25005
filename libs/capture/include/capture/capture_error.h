#pragma once
// The error of capture, shared by every source and by the session, and
// carried inside the CPU conversion's error. Each variant has a fixed text.
#include <string>
#include <string_view>

#include "base/error_format.h"
#include "platform/hresult.h"

namespace capture {

struct CaptureError {
    // In this order.
    enum class Kind {
        InvalidConfig,     // "invalid capture configuration: {}"
        InvalidFrame,      // "invalid frame: {}"
        Unsupported,       // "native capture is not implemented for this platform yet"
        Unavailable,       // "capture unavailable: {}"
        Backend,           // "capture backend: {}"
        PermissionDenied,  // "screen recording isn't allowed: ..."
        Cancelled,         // "cancelled"
    };

    Kind kind = Kind::Backend;
    // The variant's argument; empty for the three variants without one.
    std::string detail;

    static CaptureError invalid_config(std::string_view detail) { return {Kind::InvalidConfig, std::string(detail)}; }
    static CaptureError invalid_frame(std::string_view detail) { return {Kind::InvalidFrame, std::string(detail)}; }
    static CaptureError unsupported() { return {Kind::Unsupported, {}}; }
    static CaptureError unavailable(std::string detail) { return {Kind::Unavailable, std::move(detail)}; }
    static CaptureError backend(std::string detail) { return {Kind::Backend, std::move(detail)}; }
    static CaptureError permission_denied() { return {Kind::PermissionDenied, {}}; }
    static CaptureError cancelled() { return {Kind::Cancelled, {}}; }

    friend bool operator==(const CaptureError&, const CaptureError&) = default;
};

std::string_view kind_name(CaptureError::Kind kind);
// The text the person reads.
std::string to_string(const CaptureError& error);
// The variant's name, with its argument quoted in parentheses where it has one.
std::string debug_string(const CaptureError& error);

// Codes that mean "not now" (transient or access) rather than a broken backend.
bool is_unavailable_hresult(platform::HResult code);

// A failed call as a capture error: "{call}: {windows error text}", as
// Unavailable or Backend by the code. `message` is the description the call
// left, or the system's text for the code.
CaptureError capture_hresult_error(std::string_view call, platform::HResult code, std::string_view message);

}  // namespace capture

LUMASPIRE_FORMAT_AS_DISPLAY(capture::CaptureError);
