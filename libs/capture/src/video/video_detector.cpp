/*
 * Builds the detector's state, sizing the signature, smoothed and profile buffers up front, and
 * runs each capture tick through two stages. track_changes records what the tick brought and may
 * return an event of its own; only when it returns none does decide run on the updated state.
 */
#include "capture/video_detector.h"

#include "video/detector_state.h"

namespace capture {

DetectorState::DetectorState(base::Instant start_instant)
    : signatures_prev(kSignatureRows),
      signatures_cur(kSignatureRows),
      smoothed_prev(kSignatureRows),
      smoothed_cur(kSignatureRows),
      profile_prev(kProfileEntries),
      profile_cur(kProfileEntries),
      start(start_instant) {
    // Reserving one slot per signature row lets appends of up to one entry per row avoid
    // reallocating.
    changed_rows.reserve(kSignatureRows);
}

VideoDetector::VideoDetector(base::Instant start) : state_(std::make_unique<DetectorState>(start)) {}
VideoDetector::~VideoDetector() = default;
VideoDetector::VideoDetector(VideoDetector&&) noexcept = default;
VideoDetector& VideoDetector::operator=(VideoDetector&&) noexcept = default;

std::optional<VideoEvent> VideoDetector::update(base::Instant now, std::optional<media::FrameChanges> changes,
                                                std::optional<media::LumaView> luma) {
    // Luma goes along only when changes do, so a tick without a frame never carries a luma view.
    // An event from tracking, such as the size-change exit, returns before decide runs.
    if (auto size_exit = track_changes(*state_, now, changes, changes ? luma : std::nullopt)) return size_exit;
    return decide(*state_, now);
}

}  // namespace capture
