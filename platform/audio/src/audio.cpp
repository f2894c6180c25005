/*
 * Gives sample formats and stream error kinds their text from two tables: short names for formats,
 * and for each error kind a name and a sentence. to_string prefers an error's own message and
 * falls back to the kind's sentence. The Error output operator appends a marker for a NoAnswer
 * error, so test output tells an unanswered server from a plain failure by its kind rather than by
 * its text.
 */
#include "platform/audio/audio.h"

#include <ostream>

#include "base/enum_names.h"

namespace platform::audio {

namespace {

constexpr auto kSampleFormatNames = base::enum_names<SampleFormat>(
    {
        {SampleFormat::I8, "I8"},
        {SampleFormat::I16, "I16"},
        {SampleFormat::I24, "I24"},
        {SampleFormat::I32, "I32"},
        {SampleFormat::I64, "I64"},
        {SampleFormat::U8, "U8"},
        {SampleFormat::U16, "U16"},
        {SampleFormat::U24, "U24"},
        {SampleFormat::U32, "U32"},
        {SampleFormat::U64, "U64"},
        {SampleFormat::F32, "F32"},
        {SampleFormat::F64, "F64"},
        {SampleFormat::DsdU8, "DsdU8"},
        {SampleFormat::DsdU16, "DsdU16"},
        {SampleFormat::DsdU32, "DsdU32"},
    },
    "?");

// Each entry pairs a kind with a name and a sentence, and describe reads the sentence, so a new
// kind needs both here.
constexpr auto kStreamErrorTexts = base::enum_names<StreamErrorKind>(
    {
        {StreamErrorKind::RouteChanged, "RouteChanged", "the stream was moved to another device"},
        {StreamErrorKind::RealtimeDenied, "RealtimeDenied", "real-time scheduling was refused for the audio thread"},
        {StreamErrorKind::Xrun, "Xrun", "buffer underrun or overrun"},
        {StreamErrorKind::FormatChanged, "FormatChanged", "the default device now plays in another format"},
        {StreamErrorKind::DeviceNotAvailable, "DeviceNotAvailable", "the device is no longer available"},
        {StreamErrorKind::StreamInvalidated, "StreamInvalidated", "the stream configuration is no longer valid"},
        {StreamErrorKind::DeviceBusy, "DeviceBusy", "the device is busy"},
        {StreamErrorKind::PermissionDenied, "PermissionDenied", "permission to use the device was refused"},
        {StreamErrorKind::BackendSpecific, "BackendSpecific", "the audio system reported an error"},
    },
    "BackendSpecific", "the audio system reported an error");

}  // namespace

std::string_view short_name(SampleFormat format) {
    return kSampleFormatNames.name(format);
}

std::string_view describe(StreamErrorKind kind) {
    return kStreamErrorTexts.text(kind);
}

std::ostream& operator<<(std::ostream& out, const Error& error) {
    out << error.text;
    // For example, a NoAnswer error prints "the sound server didn't answer in time (no answer)".
    if (error.unanswered()) out << " (no answer)";
    return out;
}

std::string to_string(const StreamError& error) {
    // A message that is present but empty still counts and is returned as is, not replaced by the
    // description.
    if (error.message) return *error.message;
    return std::string(describe(error.kind));
}

}  // namespace platform::audio
