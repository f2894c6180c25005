/*
 * Keeps one encoder for the second track. encode() crops and scales the region, builds encoder
 * settings from the template, the view size and the given settings, then reconfigures the existing
 * encoder or makes one through the factory. A keyframe is forced by a pending request, by a region
 * that differs from the previous encode, or by the first frame after a pause. idle() records
 * frames without a region and drops the encoder after 10 s of them. scale_rect maps rectangles
 * between frame sizes, rounding outwards.
 */
#include "adapt/video_track.h"

#include <encoder-factory/make_encoder.h>

#include <algorithm>
#include <chrono>
#include <limits>

#include "elapsed.h"

namespace adapt {
namespace {

using namespace std::chrono_literals;

constexpr base::Duration kDropAfterIdle = 10s;

// Clamps to the 32-bit maximum instead of wrapping when scaling up.
uint32_t saturate(uint64_t value) {
    return static_cast<uint32_t>(std::min<uint64_t>(value, std::numeric_limits<uint32_t>::max()));
}

uint32_t scale_down(uint32_t value, uint32_t from, uint32_t to) {
    // Rounds down, so left and top edges move outwards. Example: 3 mapped from 4 to 2 gives 6 / 4
    // = 1.
    return saturate(uint64_t{to} * value / from);
}

uint32_t scale_up(uint32_t value, uint32_t from, uint32_t to) {
    // Rounds up, so right and bottom edges move outwards. Example: 3 mapped from 4 to 2 gives (6 +
    // 3) / 4 = 2.
    return saturate((uint64_t{to} * value + from - 1) / from);
}

}  // namespace

VideoTrack::VideoTrack(int32_t cpu_used, bool hardware)
    : VideoTrack(cpu_used, hardware, &encode::make_encoder) {}

VideoTrack::VideoTrack(int32_t cpu_used, bool hardware, EncoderMaker make_encoder)
    : template_{.cpu_used = cpu_used,
                .static_threshold = std::nullopt,
                .keyframe_max_q = std::nullopt,
                .screen_content = false},  // moving pictures, not text
      hardware_(hardware),
      make_encoder_(std::move(make_encoder)) {}

encode::EncodeResult VideoTrack::encode(const media::I420View& frame, media::Rect region,
                                        const VideoSettings& settings, encode::Timestamp timestamp) {
    idle_since_.reset();
    // Compared only with the previous encode. After idle() clears it, the first region does not
    // count as changed, but idle() has already requested a keyframe.
    const bool region_changed = last_region_ && *last_region_ != region;
    last_region_ = region;

    const media::I420View view =
        convert::crop_region(scaler_, frame, region, settings.max_width, settings.max_height);
    encode::EncoderSettings wanted = template_;
    wanted.width = view.width;
    wanted.height = view.height;
    wanted.fps = settings.fps;
    wanted.bitrate_kbps = settings.bitrate_kbps;
    wanted.threads = settings.threads;

    if (encoder_) {
        if (encoder_->settings() != wanted) {
            // Reconfigured only when some field differs. On failure the error is returned and a
            // pending forced keyframe stays pending.
            if (auto done = encoder_->reconfigure(wanted); !done) return std::unexpected(done.error());
        }
    } else {
        auto made = make_encoder_(hardware_, wanted);
        if (!made) return std::unexpected(made.error());
        encoder_ = std::move(*made);
    }

    const bool keyframe = force_keyframe_ || region_changed;
    // Cleared only once a frame actually reaches the encoder.
    force_keyframe_ = false;
    return encoder_->encode(view, timestamp, keyframe);
}

void VideoTrack::idle(base::Instant now) {
    // Only the first idle frame of a pause requests the keyframe and sets the start time. Later
    // idle frames count from that start.
    if (!idle_since_) {
        force_keyframe_ = true;  // the first frame after a pause is a keyframe
        idle_since_ = now;
    }
    last_region_.reset();
    // After 10 s idle the encoder is released. The next encode() makes a new one with the current
    // settings.
    if (encoder_ && elapsed_since(now, *idle_since_) >= kDropAfterIdle) encoder_.reset();
}

media::Rect scale_rect(media::Rect rect, uint32_t from_width, uint32_t from_height, uint32_t to_width,
                       uint32_t to_height) {
    // A zero source side would divide by zero in the scaling.
    if (from_width == 0 || from_height == 0) return rect;
    if (from_width == to_width && from_height == to_height) return rect;
    return media::Rect{
        .left = scale_down(rect.left, from_width, to_width),
        .top = scale_down(rect.top, from_height, to_height),
        .right = scale_up(rect.right, from_width, to_width),
        .bottom = scale_up(rect.bottom, from_height, to_height),
    };
}

}  // namespace adapt
