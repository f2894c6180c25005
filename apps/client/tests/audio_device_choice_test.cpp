// Resolving the sound device the person asked for.
#include <gtest/gtest.h>

#include <cstdlib>

#include "client/audio_device_choice.h"

namespace client {
namespace {

using audiocap::PlaybackDevice;
using Listing = std::expected<std::vector<PlaybackDevice>, std::string>;

const Listing kDevices = std::vector<PlaybackDevice>{
    {"PulseAudio:sink:hdmi", "HDMI Audio (Monitor)", true},
    {"PulseAudio:sink:usb", "USB Audio Headset", false},
    {"PulseAudio:sink:usb-2", "Lautsprecher (Äußere Box)", false},
    {"Speakers", "Kitchen", false},
};

// The first device's name contains the second device's id.
const Listing kSpeakersIdAndName = std::vector<PlaybackDevice>{
    {"PulseAudio:sink:hdmi", "Speakers (HDMI)", true},
    {"Speakers", "Kitchen", false},
};

struct Case {
    const char* name;
    std::optional<std::string> text;
    Listing devices;
    std::optional<std::string> expected;
};

class ResolveAudioDevice : public ::testing::TestWithParam<Case> {};

TEST_P(ResolveAudioDevice, GivesTheIdToOpen) {
    const auto& c = GetParam();
    EXPECT_EQ(resolve_audio_device(c.text, c.devices), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, ResolveAudioDevice,
    ::testing::Values(
        Case{"Absent", std::nullopt, kDevices, std::nullopt},
        Case{"Empty", "", kDevices, std::nullopt},
        Case{"ExactId", "PulseAudio:sink:usb", kDevices, "PulseAudio:sink:usb"},
        // An id wins over a name that also contains the text, even the name
        // of a device listed before the one with that id.
        Case{"IdBeforeName", "Speakers", kSpeakersIdAndName, "Speakers"},
        // Part of two names, in capitals: the one listed first (the default).
        Case{"FirstNameInListOrder", "AUDIO", kDevices, "PulseAudio:sink:hdmi"},
        Case{"NameInMixedCase", "headSET", kDevices, "PulseAudio:sink:usb"},
        // Letters beyond ASCII are lower-cased too: Ä matches ä.
        Case{"UnicodeUpperA", "ÄUßERE", kDevices, "PulseAudio:sink:usb-2"},
        // Lower-casing, not folding: ß and SS stay apart.
        Case{"NoFoldingOfSharpS", "ÄUSSERE", kDevices, "ÄUSSERE"},
        Case{"NoMatch", "Bluetooth", kDevices, "Bluetooth"},
        // Ids compare byte for byte.
        Case{"IdCaseMatters", "pulseaudio:sink:USB", kDevices, "pulseaudio:sink:USB"},
        Case{"ListingFailed", "USB", Listing(std::unexpect, "no sound server"), "USB"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ResolveAudioDevice, ReadsTheOptionsDeviceAndListsTheSystemsDevices) {
    Options options;
    EXPECT_EQ(resolve_audio_device(options), std::nullopt);
    options.audio_device = "";
    EXPECT_EQ(resolve_audio_device(options), std::nullopt);
    // No sound server here: the list is empty, the text comes back.
    setenv("PULSE_SERVER", "unix:/nonexistent/lumaspire/native", 1);
    options.audio_device = "Kitchen";
    EXPECT_EQ(resolve_audio_device(options), "Kitchen");
    unsetenv("PULSE_SERVER");
}

}  // namespace
}  // namespace client
