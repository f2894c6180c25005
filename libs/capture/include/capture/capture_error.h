#pragma once
// The error of capture, shared by every source and by the session, and
// carried inside the CPU conversion's error. Each variant has a fixed text.
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error_format.h"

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

// Result codes of the Windows calls the capture makes, with their values, so
// that the platform layers and the fakes speak the same codes.
using Hresult = uint32_t;

namespace hresult {
inline constexpr Hresult S_OK = 0x00000000u;
inline constexpr Hresult E_ACCESSDENIED = 0x80070005u;
inline constexpr Hresult E_POINTER = 0x80004003u;
inline constexpr Hresult E_INVALIDARG = 0x80070057u;
inline constexpr Hresult E_OUTOFMEMORY = 0x8007000Eu;
inline constexpr Hresult E_FAIL = 0x80004005u;
inline constexpr Hresult E_NOINTERFACE = 0x80004002u;
inline constexpr Hresult DXGI_ERROR_INVALID_CALL = 0x887A0001u;
inline constexpr Hresult DXGI_ERROR_NOT_FOUND = 0x887A0002u;
inline constexpr Hresult DXGI_ERROR_MORE_DATA = 0x887A0003u;
inline constexpr Hresult DXGI_ERROR_UNSUPPORTED = 0x887A0004u;
inline constexpr Hresult DXGI_ERROR_DEVICE_REMOVED = 0x887A0005u;
inline constexpr Hresult DXGI_ERROR_DEVICE_HUNG = 0x887A0006u;
inline constexpr Hresult DXGI_ERROR_DEVICE_RESET = 0x887A0007u;
inline constexpr Hresult DXGI_ERROR_NOT_CURRENTLY_AVAILABLE = 0x887A0022u;
inline constexpr Hresult DXGI_ERROR_ACCESS_LOST = 0x887A0026u;
inline constexpr Hresult DXGI_ERROR_WAIT_TIMEOUT = 0x887A0027u;
inline constexpr Hresult DXGI_ERROR_SESSION_DISCONNECTED = 0x887A0028u;
inline constexpr Hresult DXGI_ERROR_ACCESS_DENIED = 0x887A002Bu;
}  // namespace hresult

// Codes that mean "not now" (transient or access) rather than a broken backend.
bool is_unavailable_hresult(Hresult code);

// "{message} (0xXXXXXXXX)", or the code alone when the message is empty.
// Trailing white space of the message is dropped first.
std::string windows_error_text(Hresult code, std::string_view message);

// A failed call as a capture error: "{call}: {windows error text}", as
// Unavailable or Backend by the code. `message` is the description the call
// left, or the system's text for the code.
CaptureError capture_hresult_error(std::string_view call, Hresult code, std::string_view message);

}  // namespace capture

LUMASPIRE_FORMAT_AS_DISPLAY(capture::CaptureError);
