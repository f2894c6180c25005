#pragma once
// The session's errors as a failing expectation shows them: their debug
// renderings, which name the kind.
#include <ostream>

#include "client/media_error.h"
#include "client/room_end.h"
#include "client/session_error.h"

namespace client {

inline void PrintTo(const RoomEnd& end, std::ostream* out) { *out << debug_string(end); }
inline void PrintTo(const MediaError& error, std::ostream* out) { *out << debug_string(error); }
inline void PrintTo(const SessionError& error, std::ostream* out) { *out << debug_string(error); }

}  // namespace client
