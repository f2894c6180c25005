#pragma once
// The share loop's state, owned by the "share" thread from the set-up to the
// end of the loop, and the small helpers the set-up, the frame step and the
// loop turn share.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "adapt/cpu_budget.h"
#include "adapt/refresh_policy.h"
#include "adapt/video_mode.h"
#include "adapt/video_modes.h"
#include "adapt/video_track.h"
#include "base/time.h"
#include "base/video_codec.h"
#include "capture/video_detector.h"
#include "convert/region.h"
#include "convert/video_source.h"
#include "encode/video_encoder.h"
#include "encode_reasons.h"
#include "media-core/rect.h"
#include "media-core/size.h"
#include "session-support/cpu_meter.h"
#include "transport/transport_event.h"

namespace client {

// What stays fixed for the whole share.
struct ShareSettings {
    adapt::VideoMode mode = adapt::VideoMode::Off;  // the effective video mode
    base::VideoCodec codec = base::VideoCodec::Vp8;
    bool synthetic = false;  // the sound is the test tone
    int32_t cpu_used = 8;
    uint32_t fps_option = 15;
    bool no_ladder = false;
    uint64_t cores = 1;
};

struct ShareState {
    ShareState(ShareSettings settings, convert::VideoSource source, adapt::VideoModes modes, base::Clock& clock,
               base::Instant start, adapt::VideoTrack::EncoderMaker make_encoder);

    ShareSettings settings;
    // Every time the loop reads, and the wall clock of the capture times.
    base::Clock& clock;
    convert::VideoSource source;

    bool sending = true;
    std::optional<std::string> device_choice;
    std::optional<std::string> sound;  // the sound being sent; none = off
    bool missing_reported = false;

    adapt::RefreshPolicy refresh;
    adapt::VideoModes modes;
    adapt::CpuBudget budget;
    adapt::VideoTrack video_track;
    adapt::VideoTrack::EncoderMaker make_encoder;
    std::unique_ptr<encode::VideoEncoder> encoder;
    std::optional<std::string> last_description;

    std::vector<media::Rect> dirty;
    std::vector<media::Rect> scaled;
    std::vector<media::Rect> outside;
    convert::MaskedFrame masked;

    std::optional<media::Size> room_view;
    media::Size encode_size{1920, 1080};
    media::Size capture_size;       // of this frame step's frame
    media::Size last_capture_size;  // of the last frame that came
    std::optional<media::Rect> region;
    EncodeReasons encode_reasons;  // why the main track is owed an encode
    bool region_changed = false;
    std::optional<base::Instant> last_send;

    base::Instant start;
    std::optional<base::Instant> deadline;
    base::Duration frame_interval{};
    base::Instant next_frame;
    base::Instant next_1s;
    base::Instant next_10s;

    // Reset every second.
    uint64_t video_settings_frames = 0;
    base::Duration longest_encode{};
    // Reset every 10 s.
    uint64_t frames_sent = 0;
    uint64_t keyframes = 0;
    uint64_t repeated_keyframes = 0;
    uint64_t track_frames_sent = 0;
    base::Duration main_encode_time{};
    base::Duration track_encode_time{};

    std::optional<session_support::CpuMeter> meter_10s;
    std::optional<session_support::CpuMeter> meter_1s;
    capture::VideoDetector detector;
    std::vector<transport::TransportEvent> events;
};

// The mode the main stream's settings follow: a while optimize-for-video is
// on, else the effective mode.
adapt::VideoMode main_mode(const ShareState& s);
// Whether the main stream may use video settings at all.
bool main_may_use_video(const ShareState& s);
// The settings the main stream encodes with now.
adapt::VideoSettings stepped(const ShareState& s);
// The room's view, or 1920 x 1080 before it has sent one.
media::Size view_size(const ShareState& s);
// Fits the source's maximum output to the view and the stepped settings.
void resize(ShareState& s);
// The capture rate for the current settings.
void retime(ShareState& s);

}  // namespace client
