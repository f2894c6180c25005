#include "platform/hresult.h"

#include <fmt/format.h>

namespace platform {
namespace {

bool is_trailing_space(char c) {
    return c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == ' ';
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && is_trailing_space(text.back())) text.remove_suffix(1);
    return text;
}

// Our own wording for the codes the layers produce.
std::string_view result_text(HResult code) {
    using namespace hresult;
    switch (code) {
        case S_OK: return "the operation succeeded";
        case E_NOINTERFACE: return "the object does not offer that interface";
        case E_POINTER: return "a call returned no object";
        case E_FAIL: return "unspecified failure";
        case E_ACCESSDENIED: return "access denied";
        case E_OUTOFMEMORY: return "out of memory";
        case E_INVALIDARG: return "an argument is not valid";
        case DXGI_ERROR_INVALID_CALL: return "the call is not valid in the object's present state";
        case DXGI_ERROR_NOT_FOUND: return "no such object";
        case DXGI_ERROR_MORE_DATA: return "the buffer is too small for the data";
        case DXGI_ERROR_UNSUPPORTED: return "the display server does not support this";
        case DXGI_ERROR_DEVICE_REMOVED: return "the display device went away";
        case DXGI_ERROR_DEVICE_RESET: return "the display device was reset";
        case DXGI_ERROR_NOT_CURRENTLY_AVAILABLE: return "the display is not available at present";
        case DXGI_ERROR_ACCESS_LOST: return "access to the desktop was lost";
        case DXGI_ERROR_WAIT_TIMEOUT: return "no new desktop image came in time";
        case DXGI_ERROR_SESSION_DISCONNECTED: return "the desktop session was disconnected";
        case DXGI_ERROR_ACCESS_DENIED: return "access to the display was denied";
        case E_NOTIMPL: return "not implemented";
        case E_UNEXPECTED: return "catastrophic failure";
        case REGDB_E_CLASSNOTREG: return "class not registered";
        case ERROR_MOD_NOT_FOUND_RESULT: return "the specified module could not be found";
        case MF_E_BUFFERTOOSMALL: return "the buffer was too small to carry out the requested action";
        case MF_E_INVALIDMEDIATYPE: return "the data specified for the media type is invalid, inconsistent, or not supported by this object";
        case MF_E_NOTACCEPTING: return "the callee is currently not accepting further input";
        case MF_E_ATTRIBUTENOTFOUND: return "the requested attribute was not found";
        case MF_E_NO_EVENTS_AVAILABLE: return "there are no events available in the queue";
        case MF_E_TRANSFORM_TYPE_NOT_SET: return "a valid type has not been set for this stream or a stream that it depends on";
        case MF_E_TRANSFORM_STREAM_CHANGE: return "a stream change has occurred; output cannot be produced until the streams have been renegotiated";
        case MF_E_TRANSFORM_NEED_MORE_INPUT: return "the transform cannot produce output until it gets more input samples";
        case MF_E_UNSUPPORTED_D3D_TYPE: return "the transform cannot use the Direct3D device it was given";
        case MF_E_TRANSFORM_ASYNC_LOCKED: return "the asynchronous transform is locked: unlock it before use";
        default: return {};
    }
}

// Status codes wrapped as results (facility bit set): none of ours yet.
std::string_view status_text(HResult) { return {}; }

}  // namespace

std::string system_message(HResult code) {
    constexpr HResult kStatusBit = 0x10000000u;
    std::string_view text = (code & kStatusBit) ? status_text(code & ~kStatusBit) : result_text(code);
    return std::string(trimmed(text));
}

std::string error_message(const WinError& error) {
    std::string_view own = trimmed(error.description);
    if (!own.empty()) return std::string(own);
    return system_message(error.code);
}

std::string windows_error_text(HResult code, std::string_view message) {
    message = trimmed(message);
    if (message.empty()) return fmt::format("0x{:08X}", code);
    return fmt::format("{} (0x{:08X})", message, code);
}

}  // namespace platform
