/*
 * Builds the AudioStatus the window shows: sound is on exactly when a device description is given,
 * whatever room_audio says.
 */
#include "client/session_messages.h"

namespace client {

AudioStatus audio_status(bool room_audio, std::optional<std::string_view> device, bool device_missing) {
    AudioStatus status;
    if (device) status.device = std::string(*device);
    status.room_audio = room_audio;
    status.on = status.device.has_value();
    status.device_missing = device_missing;
    return status;
}

}  // namespace client
