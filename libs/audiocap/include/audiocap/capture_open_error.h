#pragma once
// Why a loopback capture could not be opened.
#include <base/error_format.h>

#include <string>

namespace audiocap {

struct CaptureOpenError {
    enum class Kind {
        // No device was chosen and the system has no default playback device.
        NoDevice,
        // A device was chosen and no device has that id.
        DeviceNotConnected,
        // Anything else; `detail` is the library's text or our own.
        Failed,
    };
    Kind kind = Kind::Failed;
    std::string detail;

    static CaptureOpenError no_device() { return {Kind::NoDevice, {}}; }
    static CaptureOpenError device_not_connected() { return {Kind::DeviceNotConnected, {}}; }
    static CaptureOpenError failed(std::string text) { return {Kind::Failed, std::move(text)}; }

    friend bool operator==(const CaptureOpenError&, const CaptureOpenError&) = default;
};

std::string to_string(const CaptureOpenError& error);
std::string debug_string(const CaptureOpenError& error);

}  // namespace audiocap

LUMASPIRE_FORMAT_AS_DISPLAY(audiocap::CaptureOpenError);
