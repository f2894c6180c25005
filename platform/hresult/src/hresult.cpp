/*
 * Turns result codes into the text a caller shows. A fixed table holds this layer's own wording
 * for the codes the platform layers produce, and system_message chooses between that table and the
 * status table by the facility bit. error_message prefers an error object's own description and
 * windows_error_text appends the code in hex. Trailing white space is trimmed at each step, so a
 * message that is only white space counts as no message.
 */
#include "platform/hresult.h"

#include <fmt/format.h>

#include "base/enum_names.h"

namespace platform {
namespace {

// These are the six characters isspace accepts in the C locale, checked directly so the result
// does not depend on the current locale.
bool is_trailing_space(char c) {
    return c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == ' ';
}

// Only the end is trimmed and leading space is kept: " a \n" becomes " a", and a text of nothing
// but white space becomes empty.
std::string_view trimmed(std::string_view text) {
    while (!text.empty() && is_trailing_space(text.back())) text.remove_suffix(1);
    return text;
}

// Our own wording for the codes the layers produce.
constexpr auto kResultTexts = base::enum_names<HResult>(
    {
        {hresult::kOk, "kOk", "the operation succeeded"},
        {hresult::kNoInterface, "kNoInterface", "the object does not offer that interface"},
        {hresult::kPointer, "kPointer", "a call returned no object"},
        {hresult::kFail, "kFail", "unspecified failure"},
        {hresult::kAccessDenied, "kAccessDenied", "access denied"},
        {hresult::kOutOfMemory, "kOutOfMemory", "out of memory"},
        {hresult::kInvalidArg, "kInvalidArg", "an argument is not valid"},
        {hresult::kDxgiInvalidCall, "kDxgiInvalidCall", "the call is not valid in the object's present state"},
        {hresult::kDxgiNotFound, "kDxgiNotFound", "no such object"},
        {hresult::kDxgiMoreData, "kDxgiMoreData", "the buffer is too small for the data"},
        {hresult::kDxgiUnsupported, "kDxgiUnsupported", "the display server does not support this"},
        {hresult::kDxgiDeviceRemoved, "kDxgiDeviceRemoved", "the display device went away"},
        {hresult::kDxgiDeviceReset, "kDxgiDeviceReset", "the display device was reset"},
        {hresult::kDxgiNotCurrentlyAvailable, "kDxgiNotCurrentlyAvailable", "the display is not available at present"},
        {hresult::kDxgiAccessLost, "kDxgiAccessLost", "access to the desktop was lost"},
        {hresult::kDxgiWaitTimeout, "kDxgiWaitTimeout", "no new desktop image came in time"},
        {hresult::kDxgiSessionDisconnected, "kDxgiSessionDisconnected", "the desktop session was disconnected"},
        {hresult::kDxgiAccessDenied, "kDxgiAccessDenied", "access to the display was denied"},
        {hresult::kCancelled, "kCancelled", "the operation was canceled by the user"},
        {hresult::kNotImpl, "kNotImpl", "not implemented"},
        {hresult::kUnexpected, "kUnexpected", "catastrophic failure"},
        {hresult::kClassNotReg, "kClassNotReg", "class not registered"},
        {hresult::kModNotFound, "kModNotFound", "the specified module could not be found"},
        {hresult::kMfBufferTooSmall, "kMfBufferTooSmall", "the buffer was too small to carry out the requested action"},
        {hresult::kMfInvalidMediaType, "kMfInvalidMediaType", "the data specified for the media type is invalid, inconsistent, or not supported by this object"},
        {hresult::kMfNotAccepting, "kMfNotAccepting", "the callee is currently not accepting further input"},
        {hresult::kMfAttributeNotFound, "kMfAttributeNotFound", "the requested attribute was not found"},
        {hresult::kMfNoEventsAvailable, "kMfNoEventsAvailable", "there are no events available in the queue"},
        {hresult::kMfTransformTypeNotSet, "kMfTransformTypeNotSet", "a valid type has not been set for this stream or a stream that it depends on"},
        {hresult::kMfTransformStreamChange, "kMfTransformStreamChange", "a stream change has occurred; output cannot be produced until the streams have been renegotiated"},
        {hresult::kMfTransformNeedMoreInput, "kMfTransformNeedMoreInput", "the transform cannot produce output until it gets more input samples"},
        {hresult::kMfUnsupportedD3dType, "kMfUnsupportedD3dType", "the transform cannot use the Direct3D device it was given"},
        {hresult::kMfTransformAsyncLocked, "kMfTransformAsyncLocked", "the asynchronous transform is locked: unlock it before use"},
    },
    "", "");

// A code the table does not list gives empty text, as the test with 0x80001234 shows.
std::string_view result_text(HResult code) { return kResultTexts.text(code); }

// Status codes wrapped as results (facility bit set): none of ours yet.
std::string_view status_text(HResult) { return {}; }

}  // namespace

std::string system_message(HResult code) {
    constexpr HResult kStatusBit = 0x10000000u;
    // A code with the facility bit set is looked up without that bit. For example, 0x90004005
    // (kFail with the bit) is looked up as 0x80004005 in the status table, which has no texts, so
    // the result is empty rather than "unspecified failure".
    std::string_view text = (code & kStatusBit) ? status_text(code & ~kStatusBit) : result_text(code);
    return std::string(trimmed(text));
}

std::string error_message(const WinError& error) {
    // A description that is only white space trims to empty and falls through to the code's own
    // text.
    std::string_view own = trimmed(error.description);
    if (!own.empty()) return std::string(own);
    return system_message(error.code);
}

std::string windows_error_text(HResult code, std::string_view message) {
    message = trimmed(message);
    // {:08X} pads to eight uppercase hex digits, so code 0 with an empty message gives
    // "0x00000000".
    if (message.empty()) return fmt::format("0x{:08X}", code);
    return fmt::format("{} (0x{:08X})", message, code);
}

}  // namespace platform
