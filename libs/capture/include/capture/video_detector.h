#pragma once
// Finds video playing in a box of the shared screen from the frames' change
// information and luma plane, and reports it as VideoEvent values. One
// detector lives for a share on the thread that captures; update runs once
// per loop iteration, with the new frame's changes and luma when there is one.
#include <memory>
#include <optional>

#include "base/time.h"
#include "capture/video_event.h"
#include "media-core/bgra_frame.h"
#include "media-core/i420.h"

namespace capture {

struct DetectorState;

class VideoDetector {
public:
    // `start` is the instant event times count from.
    explicit VideoDetector(base::Instant start);
    ~VideoDetector();
    VideoDetector(VideoDetector&&) noexcept;
    VideoDetector& operator=(VideoDetector&&) noexcept;

    // At most one event per call. The luma plane is read only together with
    // changes; pass none for both when the iteration captured nothing.
    std::optional<VideoEvent> update(base::Instant now, std::optional<media::FrameChanges> changes,
                                     std::optional<media::LumaView> luma);

    // The detector's internals, for its own tests.
    const DetectorState& state() const { return *state_; }

private:
    std::unique_ptr<DetectorState> state_;
};

}  // namespace capture
