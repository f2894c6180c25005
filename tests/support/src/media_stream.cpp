/*
 * Drives a MediaSession from a test with timed loops. wait_connected polls until a Connected event
 * or a deadline. stream paces video and Opus writes on their own schedules, polls the session
 * between writes, and counts keyframe requests and disconnects. A write or poll failure ends
 * stream at once with the error in the result.
 */
#include "test-support/media_stream.h"

#include <gtest/gtest.h>

#include <chrono>

namespace test_support {

using namespace std::chrono_literals;
using transport::MediaSession;
using transport::TransportEvent;

bool wait_connected(MediaSession& session, double seconds) {
    // Going through a double duration keeps fractions of a second, such as 0.5, when converting to
    // base::Duration.
    auto end = base::now() + std::chrono::duration_cast<base::Duration>(std::chrono::duration<double>(seconds));
    std::vector<TransportEvent> events;
    while (base::now() < end) {
        events.clear();
        // Polling at most 5 ms at a time keeps the deadline checked; a poll error fails the test
        // and returns false.
        auto polled = session.poll(std::min(end, base::now() + 5ms), events);
        if (!polled) {
            ADD_FAILURE() << "poll: " << to_string(polled.error());
            return false;
        }
        for (const auto& e : events)
            if (e.kind == TransportEvent::Kind::Connected) return true;
    }
    return false;
}

StreamResult stream(MediaSession& session, const std::vector<EncodedFrame>& frames,
                    const std::vector<std::vector<uint8_t>>& opus, double seconds, size_t tracks) {
    StreamResult result;
    base::Instant start = base::now();
    base::Instant end = start + std::chrono::duration_cast<base::Duration>(std::chrono::duration<double>(seconds));
    base::Instant next_video = start;
    base::Instant next_audio = start;
    size_t frame_index = 0;
    size_t audio_index = 0;
    uint32_t audio_rtp = 0;
    std::vector<TransportEvent> events;
    while (base::now() < end) {
        base::Instant now = base::now();
        auto capture = base::now_filetime();
        if (!frames.empty() && now >= next_video) {
            // Frames loop by modulo, so with 10 frames the 11th write sends the first frame again.
            const auto& frame = frames[frame_index++ % frames.size()];
            // Every track gets the same frame and the same capture time.
            for (size_t track = 0; track < tracks; ++track) {
                if (auto w = session.write_video({track, frame.keyframe, capture, frame.data}); !w) {
                    result.error = w.error();
                    return result;
                }
            }
            // Stepping from the last due time rather than from now keeps the average at 30 fps
            // even when a poll wakes late.
            next_video += std::chrono::microseconds(33'333);
        }
        if (!opus.empty() && now >= next_audio) {
            const auto& packet = opus[audio_index++ % opus.size()];
            if (auto w = session.write_audio(packet, audio_rtp, capture.low(), capture.high()); !w) {
                result.error = w.error();
                return result;
            }
            // 960 timestamp units is 20 ms at Opus's 48 kHz RTP clock.
            audio_rtp += 960;
            next_audio += 20ms;
        }
        events.clear();
        // With no audio, the wake time is just the next video time.
        base::Instant wake = std::min(next_video, opus.empty() ? next_video : next_audio);
        if (auto polled = session.poll(std::min(wake, base::now() + 5ms), events); !polled) {
            result.error = polled.error();
            return result;
        }
        for (const auto& e : events) {
            if (e.kind == TransportEvent::Kind::KeyframeRequest) ++result.keyframe_requests;
            if (e.kind == TransportEvent::Kind::Disconnected) result.disconnected = true;
        }
    }
    return result;
}

}  // namespace test_support
