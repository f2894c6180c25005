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
        case kOk: return "the operation succeeded";
        case kNoInterface: return "the object does not offer that interface";
        case kPointer: return "a call returned no object";
        case kFail: return "unspecified failure";
        case kAccessDenied: return "access denied";
        case kOutOfMemory: return "out of memory";
        case kInvalidArg: return "an argument is not valid";
        case kDxgiInvalidCall: return "the call is not valid in the object's present state";
        case kDxgiNotFound: return "no such object";
        case kDxgiMoreData: return "the buffer is too small for the data";
        case kDxgiUnsupported: return "the display server does not support this";
        case kDxgiDeviceRemoved: return "the display device went away";
        case kDxgiDeviceReset: return "the display device was reset";
        case kDxgiNotCurrentlyAvailable: return "the display is not available at present";
        case kDxgiAccessLost: return "access to the desktop was lost";
        case kDxgiWaitTimeout: return "no new desktop image came in time";
        case kDxgiSessionDisconnected: return "the desktop session was disconnected";
        case kDxgiAccessDenied: return "access to the display was denied";
        case kNotImpl: return "not implemented";
        case kUnexpected: return "catastrophic failure";
        case kClassNotReg: return "class not registered";
        case kModNotFound: return "the specified module could not be found";
        case kMfBufferTooSmall: return "the buffer was too small to carry out the requested action";
        case kMfInvalidMediaType: return "the data specified for the media type is invalid, inconsistent, or not supported by this object";
        case kMfNotAccepting: return "the callee is currently not accepting further input";
        case kMfAttributeNotFound: return "the requested attribute was not found";
        case kMfNoEventsAvailable: return "there are no events available in the queue";
        case kMfTransformTypeNotSet: return "a valid type has not been set for this stream or a stream that it depends on";
        case kMfTransformStreamChange: return "a stream change has occurred; output cannot be produced until the streams have been renegotiated";
        case kMfTransformNeedMoreInput: return "the transform cannot produce output until it gets more input samples";
        case kMfUnsupportedD3dType: return "the transform cannot use the Direct3D device it was given";
        case kMfTransformAsyncLocked: return "the asynchronous transform is locked: unlock it before use";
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
