#pragma once
// The share loop: from a paired room to the end of the share. It opens the
// capture source, keeps the computer awake, brings up the media connection,
// starts the "media" thread and the sound, then captures, encodes and sends
// until Stop, the session deadline, the room's end or an error.
#include <chrono>
#include <cstdint>
#include <expected>
#include <string>

#include "base/time.h"
#include "base/video_codec.h"
#include "client/control_link.h"
#include "client/options.h"
#include "client/session_error.h"
#include "client/session_messages.h"
#include "base/socket_address.h"

namespace client {

// A reason for a normal end ("stopped", "time's up", the room's own), or the error.
using SessionResult = std::expected<std::string, SessionError>;

// How long the session waits for the room and for the media connection.
struct SessionBounds {
    base::Duration pairing = std::chrono::seconds(35);
    base::Duration answer = std::chrono::seconds(10);
    base::Duration media_connection = std::chrono::seconds(10);
};

SessionResult share_loop(const Options& options, const base::SocketAddress& room, base::VideoCodec codec,
                         uint32_t video_tracks, bool room_audio, ControlLink& control,
                         SessionCommandReceiver& commands, const SessionCallback& callback,
                         const SessionBounds& bounds = {});

}  // namespace client
