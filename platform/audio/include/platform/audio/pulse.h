#pragma once
// The audio calls over PulseAudio (also served by PipeWire): playback
// devices are sinks (but those marked never to be captured, below),
// recording devices are the sources that monitor no sink,
// and a loopback stream records the sink's monitor source in 10 ms
// fragments on a threaded main loop of its own (the capture thread). A
// stream on a chosen sink never moves: when the sink goes the stream fails.
// A stream on the default device follows the server's default sink, but
// not to a sink marked never to be captured: such a default is no device to
// capture, and a stream that meets it stops as on a missing default. A
// device's default configuration names the sample format in which its
// stream delivers: the sink's own, or the nearest float, 32-bit or 16-bit
// format, into which the server converts (a 24-bit sink delivers 32-bit).
#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "platform/audio/audio.h"

namespace platform::audio {

// The longest that this layer waits for the server's next step of an
// exchange (the connection's next state, the answer to a question, a
// stream's set-up and start); past it the call fails with Error::no_answer()
// (whose text is kServerTimeoutText). A server that accepts and
// never answers so costs a call this much; a busy one that answers each
// step in time is waited for: what has arrived by the limit is read before
// a step is given up. A device look-up that the server didn't answer in time
// gives a device (never none: it may well be there) whose every question
// fails so.
inline constexpr std::chrono::milliseconds kServerWaitLimit{250};
inline constexpr std::string_view kServerTimeoutText = kNoAnswerText;

// A sink property of this program's own: a sink whose kCaptureProperty is
// kNeverCaptured is no playback device here (not listed, and its id finds
// nothing), so that no share captures it. The run's test room plays into
// such a sink: captured, the room's sound would come back into the share.
inline constexpr std::string_view kCaptureProperty = "lumaspire.capture";
inline constexpr std::string_view kNeverCaptured = "never";

// `server` as libpulse takes it ("unix:/path/native"); empty for the usual
// look-up ($PULSE_SERVER, then the user's server). Never starts a server.
std::shared_ptr<Host> pulse_host(std::string server = {});

}  // namespace platform::audio
