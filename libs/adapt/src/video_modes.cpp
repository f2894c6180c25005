/*
 * VideoModes holds the normal preset built from the options, plus what the video detector reported
 * (box and measured cadence). current() works out the effective settings on each call from
 * optimize, the switch and the cadence. Every mutator compares current() before and after, so a
 * caller gets settings back only when the effective result changed. The free functions add the
 * mode and the CPU level: stepped_settings gives the main stream's settings, and capture_fps gives
 * the capture rate covering both tracks.
 */
#include "adapt/video_modes.h"

#include <algorithm>

#include "adapt/ladder.h"

namespace adapt {
namespace {

constexpr uint32_t kVideoWidth = 1280;
constexpr uint32_t kVideoHeight = 720;
constexpr uint32_t kVideoFps[2] = {30, 60};  // by optimize
constexpr uint32_t kVideoThreads = 2;
constexpr uint32_t kMaxCaptureFps = 120;

uint32_t video_bitrate_kbps(uint32_t fps) { return fps <= 30 ? 6000 : 8000; }

}  // namespace

// A frame-rate option of 0 becomes 1. The normal preset is 1920x1080 at the option bitrate, with
// one thread and screen tuning.
VideoModes::VideoModes(uint32_t fps_option, uint32_t bitrate_option, bool switch_on_video)
    : normal_{std::max(fps_option, 1u), 1920, 1080, bitrate_option, 1, Tuning::Screen},
      switch_on_video_(switch_on_video) {}

bool VideoModes::video_preset_applies() const {
    // Without optimize, the preset also needs a measured cadence. An Enter without a measured rate
    // is not enough.
    return optimize_ || (switch_on_video_ && cadence_.has_value());
}

VideoSettings VideoModes::current() const {
    if (!video_preset_applies()) return normal_;
    uint32_t fps = kVideoFps[optimize_ ? 1 : 0];
    // Half of an even standard rate above ours keeps the motion regular.
    if (cadence_ && cadence_->standard) {
        const uint32_t r = *cadence_->standard;
        // Example: a 30 fps preset and a 50 fps source give min(30, 25) = 25. A 24 fps source is
        // not above 30, so the rate stays 30.
        if (r > fps && r % 2 == 0) fps = std::min(fps, r / 2);
    }
    // A rate of 30 or less gets 6000 kbps, and above 30 gets 8000 kbps.
    return {fps, kVideoWidth, kVideoHeight, video_bitrate_kbps(fps), kVideoThreads, Tuning::Video};
}

std::optional<VideoSettings> VideoModes::set_optimize(bool on) {
    const VideoSettings before = current();
    optimize_ = on;
    const VideoSettings after = current();
    if (after == before) return std::nullopt;
    return after;
}

std::optional<VideoSettings> VideoModes::on_video_event(const capture::VideoEvent& event) {
    std::optional<MeasuredCadence> cadence;
    if (auto c = event.cadence()) cadence = MeasuredCadence{c->standard};
    return on_report(event.kind(), event.box(), cadence);
}

std::optional<VideoSettings> VideoModes::on_report(capture::VideoEventKind kind,
                                                   std::optional<media::Rect> box,
                                                   std::optional<MeasuredCadence> cadence) {
    using Kind = capture::VideoEventKind;
    const VideoSettings before = current();
    switch (kind) {
        case Kind::Enter:
        case Kind::Move:
            region_ = box;
            // A known standard rate is never lost to a move without one.
            if (!cadence_ || (cadence && cadence->standard)) cadence_ = cadence;
            break;
        case Kind::Cadence:
            // Ignored until a cadence is known. After that, a Cadence report without a measured
            // rate clears it, which turns the preset off unless optimize is on.
            if (cadence_) cadence_ = cadence;
            break;
        case Kind::Exit:
            region_.reset();
            cadence_.reset();
            break;
        // A protected report changes nothing here.
        case Kind::Protected:
            break;
    }
    const VideoSettings after = current();
    if (after == before) return std::nullopt;
    return after;
}

VideoSettings stepped_settings(VideoMode mode, const VideoModes& modes, uint64_t level,
                               bool ladder_off) {
    // Only mode A lets the main stream use the video preset. Modes off and b keep the normal
    // preset.
    const VideoSettings base =
        mode == VideoMode::A && modes.video_preset_applies() ? modes.current() : modes.normal();
    // Screen tuning is never stepped down. The ladder applies only to video tuning.
    if (ladder_off || base.tuning == Tuning::Screen) return base;
    return apply_step(level, base);
}

uint32_t capture_fps(VideoMode mode, const VideoModes& modes, uint64_t level, bool ladder_off) {
    const VideoSettings current = modes.current();
    const VideoSettings& main = mode == VideoMode::A ? current : modes.normal();
    uint64_t fps = main.fps;
    if (main.tuning == Tuning::Video && !ladder_off) fps = apply_fps_rule(ladder_step(level), main.fps);

    bool track_runs = false;
    // In mode b the second track uses the video preset whenever it applies, whether or not a box
    // is known. Its rate is stepped too, and the larger of the two rates counts.
    if (mode == VideoMode::B && current.tuning == Tuning::Video) {
        track_runs = true;
        uint64_t track_fps = current.fps;
        if (!ladder_off) track_fps = apply_fps_rule(ladder_step(level), current.fps);
        fps = std::max(fps, track_fps);
    }

    // 64-bit, so a huge frame-rate option cannot wrap when doubled.
    const uint64_t result = main.tuning == Tuning::Video || track_runs
                                ? std::min<uint64_t>(2 * fps, kMaxCaptureFps)
                                : fps;
    // Example: mode a, optimize on, level 4: 60 is capped to 30 and halved to 15, then doubled to
    // 30 captures per second. A result of 0 becomes 1.
    return result == 0 ? 1 : static_cast<uint32_t>(result);
}

}  // namespace adapt
