#pragma once
// Result codes of the Windows calls the platform layers imitate, with their
// values, so that the layers, their fakes and the capture logic that sorts
// them speak the same codes; the failure a call leaves behind and its texts.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace platform {

using HResult = uint32_t;

// Named apart from the Windows headers, which define the same codes as macros
// ("S_OK" is kOk here, "DXGI_ERROR_ACCESS_LOST" kDxgiAccessLost), so that a
// source may see both.
namespace hresult {
inline constexpr HResult kOk = 0x00000000u;
inline constexpr HResult kNoInterface = 0x80004002u;
inline constexpr HResult kPointer = 0x80004003u;
inline constexpr HResult kFail = 0x80004005u;
inline constexpr HResult kAccessDenied = 0x80070005u;
inline constexpr HResult kOutOfMemory = 0x8007000Eu;
inline constexpr HResult kInvalidArg = 0x80070057u;
inline constexpr HResult kDxgiInvalidCall = 0x887A0001u;
inline constexpr HResult kDxgiNotFound = 0x887A0002u;
inline constexpr HResult kDxgiMoreData = 0x887A0003u;
inline constexpr HResult kDxgiUnsupported = 0x887A0004u;
inline constexpr HResult kDxgiDeviceRemoved = 0x887A0005u;
inline constexpr HResult kDxgiDeviceHung = 0x887A0006u;
inline constexpr HResult kDxgiDeviceReset = 0x887A0007u;
inline constexpr HResult kDxgiNotCurrentlyAvailable = 0x887A0022u;
inline constexpr HResult kDxgiAccessLost = 0x887A0026u;
inline constexpr HResult kDxgiWaitTimeout = 0x887A0027u;
inline constexpr HResult kDxgiSessionDisconnected = 0x887A0028u;
inline constexpr HResult kDxgiAccessDenied = 0x887A002Bu;
// The operation was cancelled by the person (ERROR_CANCELLED as a result).
inline constexpr HResult kCancelled = 0x800704C7u;
// Media Foundation and COM.
inline constexpr HResult kNotImpl = 0x80004001u;
inline constexpr HResult kUnexpected = 0x8000FFFFu;
inline constexpr HResult kClassNotReg = 0x80040154u;
inline constexpr HResult kModNotFound = 0x8007007Eu;  // a missing library, as a result
inline constexpr HResult kMfBufferTooSmall = 0xC00D36B1u;
inline constexpr HResult kMfInvalidMediaType = 0xC00D36B4u;
inline constexpr HResult kMfNotAccepting = 0xC00D36B5u;
inline constexpr HResult kMfAttributeNotFound = 0xC00D36E6u;
inline constexpr HResult kMfNoEventsAvailable = 0xC00D3E80u;
inline constexpr HResult kMfTransformTypeNotSet = 0xC00D6D60u;
inline constexpr HResult kMfTransformStreamChange = 0xC00D6D61u;
inline constexpr HResult kMfTransformNeedMoreInput = 0xC00D6D72u;
inline constexpr HResult kMfUnsupportedD3dType = 0xC00D6D76u;
inline constexpr HResult kMfTransformAsyncLocked = 0xC00D6D77u;
// What a call that reports success but hands back no object is counted as.
inline constexpr HResult kNoObject = 0x535F4F4Bu;
}  // namespace hresult

inline bool failed(HResult code) { return (code & 0x80000000u) != 0; }

// A failed call: its code and the description of the error object it left
// for the thread (empty when it left none).
struct WinError {
    HResult code = hresult::kFail;
    std::string description;

    friend bool operator==(const WinError&, const WinError&) = default;
};

template <typename T>
using WinResult = std::expected<T, WinError>;

inline std::unexpected<WinError> fail(HResult code, std::string description = {}) {
    return std::unexpected(WinError{code, std::move(description)});
}

// The system's text for a code, without trailing white space; empty for a
// code it has no text for. Codes carrying the facility bit 0x10000000 are
// looked up, with that bit cleared, in the status table.
std::string system_message(HResult code);

// What a caller shows of a failure: the error object's description when
// there is one, otherwise the system's text for the code.
std::string error_message(const WinError& error);

// "{message} (0xXXXXXXXX)", or the code alone when the message is empty.
// Trailing white space of the message is dropped first.
std::string windows_error_text(HResult code, std::string_view message);

}  // namespace platform
