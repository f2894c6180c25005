#pragma once
// Drives a MediaSession from a test: waits for the connection and streams
// prepared frames and Opus packets through it.
#include <transport/media_session.h>

#include <optional>
#include <vector>

#include "test-support/test_media.h"

namespace test_support {

// Polls the session until it reports Connected or `seconds` pass.
bool wait_connected(transport::MediaSession& session, double seconds);

struct StreamResult {
    int keyframe_requests = 0;
    bool disconnected = false;
    std::optional<transport::TransportError> error;
};

// Sends the frames at 30 fps on each of `tracks` video tracks (and the Opus
// packets every 20 ms when given), looping over them for `seconds`, polling
// the session in between.
StreamResult stream(transport::MediaSession& session, const std::vector<EncodedFrame>& frames,
                    const std::vector<std::vector<uint8_t>>& opus, double seconds, size_t tracks = 1);

}  // namespace test_support
