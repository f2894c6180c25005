#pragma once
// Why a loopback capture could not be opened.
#include <base/error_format.h>
#include <platform/audio/audio.h>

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
    // For Failed: the audio library's kind of failure. A service that didn't
    // answer in time says nothing about the device.
    platform::audio::Error::Kind cause = platform::audio::Error::Kind::Failed;

    static CaptureOpenError no_device() { return {Kind::NoDevice, {}}; }
    static CaptureOpenError device_not_connected() { return {Kind::DeviceNotConnected, {}}; }
    static CaptureOpenError failed(std::string text) { return {Kind::Failed, std::move(text)}; }
    // A failure the audio library reported.
    static CaptureOpenError library_failure(const platform::audio::Error& error) {
        return {Kind::Failed, error.text, error.kind};
    }

    // The audio service didn't answer in time.
    bool unanswered() const { return kind == Kind::Failed && cause == platform::audio::Error::Kind::NoAnswer; }

    friend bool operator==(const CaptureOpenError&, const CaptureOpenError&) = default;
};

std::string to_string(const CaptureOpenError& error);
std::string debug_string(const CaptureOpenError& error);

}  // namespace audiocap

LUMASPIRE_FORMAT_AS_DISPLAY(audiocap::CaptureOpenError);
