/*
 * Turns a capture-open error into text: to_string gives the message shown to the user, and
 * debug_string gives a compact form that names the kind and quotes a Failed error's detail.
 */
#include "audiocap/capture_open_error.h"

#include <fmt/format.h>

namespace audiocap {

std::string to_string(const CaptureOpenError& error) {
    switch (error.kind) {
        case CaptureOpenError::Kind::NoDevice: return "no playback device to capture";
        case CaptureOpenError::Kind::DeviceNotConnected: return "the chosen playback device isn't connected";
        case CaptureOpenError::Kind::Failed: return fmt::format("audio capture: {}", error.detail);
    }
    // Reached only when kind holds a value outside the three cases above, since each case returns.
    return "audio capture: ?";
}

std::string debug_string(const CaptureOpenError& error) {
    switch (error.kind) {
        case CaptureOpenError::Kind::NoDevice: return "NoDevice";
        case CaptureOpenError::Kind::DeviceNotConnected: return "DeviceNotConnected";
        case CaptureOpenError::Kind::Failed: {
            std::string quoted = "\"";
            for (char c : error.detail) {
                // Escapes quotes and backslashes, so detail a "b" gives Failed("a \"b\""); the
                // closing quote comes from the format string.
                if (c == '"' || c == '\\') quoted += '\\';
                quoted += c;
            }
            return fmt::format("Failed({}\")", quoted);
        }
    }
    return "?";
}

}  // namespace audiocap
