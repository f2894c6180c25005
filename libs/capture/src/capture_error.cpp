/*
 * Turns a CaptureError into its display text and its debug form, and sorts a failed platform
 * call's result code into a cancel, an unavailable display or a backend fault. to_string gives the
 * sentence a person reads, and adds the detail only for kinds that carry one. debug_string gives
 * the kind name, then the quoted detail for those same kinds. capture_hresult_error builds the
 * error for a failed call, and is_unavailable_hresult decides which codes count as the display
 * being unavailable.
 */
#include "capture/capture_error.h"

#include <fmt/format.h>

#include "base/enum_names.h"

namespace capture {

namespace {

using K = CaptureError::Kind;
constexpr auto kKindNames = base::enum_names<K>(
    {
        {K::InvalidConfig, "InvalidConfig"},
        {K::InvalidFrame, "InvalidFrame"},
        {K::Unsupported, "Unsupported"},
        {K::Unavailable, "Unavailable"},
        {K::Backend, "Backend"},
        {K::PermissionDenied, "PermissionDenied"},
        {K::Cancelled, "Cancelled"},
    },
    "Backend");

}  // namespace

std::string_view kind_name(CaptureError::Kind kind) {
    return kKindNames.name(kind);
}

std::string to_string(const CaptureError& error) {
    using K = CaptureError::Kind;
    switch (error.kind) {
        case K::InvalidConfig: return fmt::format("invalid capture configuration: {}", error.detail);
        case K::InvalidFrame: return fmt::format("invalid frame: {}", error.detail);
        case K::Unsupported: return "native capture is not implemented for this platform yet";
        case K::Unavailable: return fmt::format("capture unavailable: {}", error.detail);
        case K::Backend: return fmt::format("capture backend: {}", error.detail);
        case K::PermissionDenied:
            return "screen recording isn't allowed: in System Settings > Privacy & Security > Screen & "
                   "System Audio Recording, turn on Lumaspire, then quit and reopen it";
        case K::Cancelled: return "cancelled";
    }
    // Reached only for a kind value outside the enumerators, which gets empty text.
    return {};
}

namespace {

// These four kinds show their detail in both texts; every other kind ignores any detail it holds.
bool has_argument(CaptureError::Kind kind) {
    using K = CaptureError::Kind;
    return kind == K::InvalidConfig || kind == K::InvalidFrame || kind == K::Unavailable || kind == K::Backend;
}

// Wraps the detail in double quotes and escapes quotes, backslashes, newlines, carriage returns
// and tabs, so the debug form stays on one line. A detail with one backslash shows two.
std::string quoted(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default: out += c;
        }
    }
    out += '"';
    return out;
}

}  // namespace

std::string debug_string(const CaptureError& error) {
    std::string out(kind_name(error.kind));
    if (has_argument(error.kind)) {
        out += '(';
        out += quoted(error.detail);
        out += ')';
    }
    return out;
}

// Only these codes become Unavailable in capture_hresult_error; any other code, success included,
// becomes Backend.
bool is_unavailable_hresult(platform::HResult code) {
    using namespace platform::hresult;
    switch (code) {
        case kDxgiUnsupported:
        case kDxgiDeviceRemoved:
        case kDxgiDeviceReset:
        case kDxgiNotCurrentlyAvailable:
        case kDxgiAccessLost:
        case kDxgiSessionDisconnected:
        case kDxgiAccessDenied:
        case kAccessDenied: return true;
        default: return false;
    }
}

CaptureError capture_hresult_error(std::string_view call, platform::HResult code, std::string_view message) {
    // The person said no in the system's dialog, or stopped while it was up.
    if (code == platform::hresult::kCancelled) return CaptureError::cancelled();
    // The text is the call name, a colon, then the platform's text for the code and message.
    std::string text = fmt::format("{}: {}", call, platform::windows_error_text(code, message));
    if (is_unavailable_hresult(code)) return CaptureError::unavailable(std::move(text));
    return CaptureError::backend(std::move(text));
}

}  // namespace capture
