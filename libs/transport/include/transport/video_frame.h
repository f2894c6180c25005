#pragma once
// One encoded picture on its way from the share loop to the room: which
// track, whether it is a keyframe, when it was captured, and its bytes. The
// same record borrows the bytes where the caller keeps them for the call, and
// owns them where it crosses a thread.
#include <base/time.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace transport {

template <typename Bytes>
struct BasicVideoFrame {
    size_t track = 0;  // 0 the main picture, 1 the video track
    bool keyframe = false;
    base::FileTime capture_time;  // the wall clock when the picture was captured
    Bytes bytes;

    // The same frame, borrowing these bytes.
    BasicVideoFrame<std::span<const uint8_t>> view() const { return {track, keyframe, capture_time, bytes}; }
};

using VideoFrame = BasicVideoFrame<std::span<const uint8_t>>;
using OwnedVideoFrame = BasicVideoFrame<std::vector<uint8_t>>;

// A copy that owns its bytes.
inline OwnedVideoFrame owned(const VideoFrame& frame) {
    return {frame.track, frame.keyframe, frame.capture_time, {frame.bytes.begin(), frame.bytes.end()}};
}

}  // namespace transport
