#pragma once
// One frame step of the share loop: take the newest frame, work out what
// changed, let the detector and the video modes react, keep the video region
// up to date, encode the main track when something calls for it, send, and
// do the same for the second track.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/channel.h"
#include "base/time.h"
#include "client/control_messages.h"
#include "client/session_error.h"
#include "convert/convert_error.h"
#include "convert/video_source.h"
#include "encode/video_encoder.h"
#include "encode_reasons.h"
#include "media-core/rect.h"
#include "media-core/size.h"
#include "media_port.h"
#include "share_state.h"

namespace client {

// Appends each rectangle mapped from one size to the other, rounded outwards;
// copied unchanged when the sizes are equal or `from` has a zero side.
void scale_rects(std::vector<media::Rect>& out, std::span<const media::Rect> rects, media::Size from, media::Size to);

// Appends each rectangle that does not lie wholly inside the box (all of
// them without a box).
void rects_outside(std::vector<media::Rect>& out, std::span<const media::Rect> rects,
                   std::optional<media::Rect> box);

// The fields an encoder is configured by differ from the record.
bool settings_differ(const encode::EncoderSettings& settings, const encode::VideoEncoder& encoder);

// Logs the encoder's backend when it differs from the one logged last.
void log_encoder(const encode::VideoEncoder& encoder, std::optional<std::string>& last_description);

// The video region of the second track for a box in capture coordinates:
// mapped to the frame, edges made even, kept inside the frame's even size.
std::optional<media::Rect> video_region(media::Rect box, media::Size capture, media::Size frame);

// The frame step, run when `now` is at or past the next frame.
std::expected<void, SessionError> frame_step(ShareState& s, base::Instant now, MediaPort& media,
                                             base::Sender<ControlCommand>& control);

}  // namespace client
