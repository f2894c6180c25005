#include "platform/audio/audio.h"

namespace platform::audio {

std::string_view short_name(SampleFormat format) {
    switch (format) {
        case SampleFormat::I8: return "I8";
        case SampleFormat::I16: return "I16";
        case SampleFormat::I24: return "I24";
        case SampleFormat::I32: return "I32";
        case SampleFormat::I64: return "I64";
        case SampleFormat::U8: return "U8";
        case SampleFormat::U16: return "U16";
        case SampleFormat::U24: return "U24";
        case SampleFormat::U32: return "U32";
        case SampleFormat::U64: return "U64";
        case SampleFormat::F32: return "F32";
        case SampleFormat::F64: return "F64";
        case SampleFormat::DsdU8: return "DsdU8";
        case SampleFormat::DsdU16: return "DsdU16";
        case SampleFormat::DsdU32: return "DsdU32";
    }
    return "?";
}

std::string_view describe(StreamErrorKind kind) {
    switch (kind) {
        case StreamErrorKind::RouteChanged: return "the stream was moved to another device";
        case StreamErrorKind::RealtimeDenied: return "real-time scheduling was refused for the audio thread";
        case StreamErrorKind::Xrun: return "buffer underrun or overrun";
        case StreamErrorKind::DeviceNotAvailable: return "the device is no longer available";
        case StreamErrorKind::StreamInvalidated: return "the stream configuration is no longer valid";
        case StreamErrorKind::DeviceBusy: return "the device is busy";
        case StreamErrorKind::PermissionDenied: return "permission to use the device was refused";
        case StreamErrorKind::BackendSpecific: return "the audio system reported an error";
    }
    return "the audio system reported an error";
}

std::string to_string(const StreamError& error) {
    if (error.message) return *error.message;
    return std::string(describe(error.kind));
}

}  // namespace platform::audio
