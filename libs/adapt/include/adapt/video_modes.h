#pragma once
// The two presets a stream can use (normal for desktop content, video for
// moving pictures) and the choice between them from the optimize-for-video
// switch and the video detector's reports.
#include <capture/video_event.h>
#include <media-core/rect.h>

#include "adapt/video_mode.h"
#include "adapt/video_settings.h"

#include <cstdint>
#include <optional>

namespace adapt {

// What is known of the video's frame rate once it has been measured: its
// standard rate (24, 25, 30, 50 or 60), or none when it is near none of them.
struct MeasuredCadence {
    std::optional<uint32_t> standard;
    friend bool operator==(const MeasuredCadence&, const MeasuredCadence&) = default;
};

class VideoModes {
public:
    VideoModes(uint32_t fps_option, uint32_t bitrate_option, bool switch_on_video);

    // The effective settings.
    VideoSettings current() const;
    // Whether the video preset is in effect.
    bool video_preset_applies() const;
    // The preset for desktop content.
    const VideoSettings& normal() const { return normal_; }
    // The video box of the last Enter or Move; none after Exit.
    const std::optional<media::Rect>& region() const { return region_; }
    // None until a measured rate has been reported.
    const std::optional<MeasuredCadence>& cadence() const { return cadence_; }
    bool optimize() const { return optimize_; }

    // Each returns the new effective settings when they changed.
    std::optional<VideoSettings> set_optimize(bool on);
    std::optional<VideoSettings> on_video_event(const capture::VideoEvent& event);
    // The same rule given the event's parts; `cadence` none stands for a rate
    // not measured yet.
    std::optional<VideoSettings> on_report(capture::VideoEventKind kind,
                                           std::optional<media::Rect> box,
                                           std::optional<MeasuredCadence> cadence);

private:
    std::optional<media::Rect> region_;
    std::optional<MeasuredCadence> cadence_;
    VideoSettings normal_;
    bool switch_on_video_;
    bool optimize_ = false;
};

// The settings the main stream encodes with: the video preset only in mode a
// while it applies, else the normal preset; stepped down the ladder when the
// ladder is on and the tuning is video.
VideoSettings stepped_settings(VideoMode mode, const VideoModes& modes, uint64_t level,
                               bool ladder_off);

// Captures per second: twice the encoded rate (at most 120) while video is
// encoded on either track, else the encoded rate; at least 1.
uint32_t capture_fps(VideoMode mode, const VideoModes& modes, uint64_t level, bool ladder_off);

}  // namespace adapt
