#pragma once
// The encoder side of the second video track: the video box cropped out of
// each frame, fitted to the video settings, encoded with one encoder kept
// for that size; a keyframe when the box moves or after a pause; the encoder
// let go after 10 s without a box.
#include <base/time.h>
#include <convert/region.h>
#include <encode/video_encoder.h>
#include <media-core/i420.h>
#include <media-core/rect.h>

#include "adapt/video_settings.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace adapt {

class VideoTrack {
public:
    using EncoderMaker = std::function<std::expected<std::unique_ptr<encode::VideoEncoder>, encode::EncoderError>(
        bool hardware, const encode::EncoderSettings& settings)>;

    // hardware: encoders are made as H.264.
    VideoTrack(int32_t cpu_used, bool hardware);
    VideoTrack(int32_t cpu_used, bool hardware, EncoderMaker make_encoder);

    // The region (frame coordinates) of the whole-screen frame, encoded.
    // The data is lent by the track's encoder until the next call on the track.
    encode::EncodeResult encode(const media::I420View& frame, media::Rect region,
                                const VideoSettings& settings, encode::Timestamp timestamp);
    // No region this frame.
    void idle(base::Instant now);
    // The room asked for a keyframe on this track.
    void request_keyframe() { force_keyframe_ = true; }

    // The current encoder, if any.
    const encode::VideoEncoder* encoder() const { return encoder_.get(); }

private:
    convert::RegionScaler scaler_;
    std::optional<base::Instant> idle_since_;
    std::unique_ptr<encode::VideoEncoder> encoder_;
    encode::EncoderSettings template_;
    std::optional<media::Rect> last_region_;
    bool hardware_;
    bool force_keyframe_ = false;
    EncoderMaker make_encoder_;
};

// A rectangle mapped between two frame sizes, rounded outwards so it covers
// at least the whole source area; unchanged when the sizes are equal or a
// source side is zero.
media::Rect scale_rect(media::Rect rect, uint32_t from_width, uint32_t from_height, uint32_t to_width,
                       uint32_t to_height);

}  // namespace adapt
