/*
 * Checks audio_status: the on flag follows whether a device is given, whatever room audio or
 * missing say, and the status keeps its own copy of the device text.
 */
#include <gtest/gtest.h>

#include "client/session_messages.h"

using namespace client;

TEST(AudioStatus, OnFollowsTheDeviceWhateverTheRoomSays) {
    struct Case {
        bool room_audio;
        std::optional<std::string_view> device;
        bool missing;
        AudioStatus expected;
    };
    const Case cases[] = {
        {true, "Speakers (monitor)", false, {"Speakers (monitor)", true, true, false}},
        {true, std::nullopt, false, {std::nullopt, true, false, false}},
        {false, std::nullopt, false, {std::nullopt, false, false, false}},
        {true, std::nullopt, true, {std::nullopt, true, false, true}},
        {false, "x", true, {"x", false, true, true}},
    };
    for (const Case& c : cases) EXPECT_EQ(audio_status(c.room_audio, c.device, c.missing), c.expected);
}

TEST(AudioStatus, OwnsItsCopyOfTheDeviceText) {
    std::string name = "Headphones";
    const AudioStatus status = audio_status(true, name, false);
    // Overwriting the caller's string afterwards shows the status kept no view into it.
    name = "changed";
    EXPECT_EQ(status.device, "Headphones");
}
