/*
 * Builds the share loop's state and the helpers that derive the main stream's mode, settings,
 * encode size and frame interval from it. resize and retime read the settings through main_mode,
 * so they follow the budget level, the modes and the room view at the time of the call.
 */
#include "share_state.h"

#include <algorithm>
#include <chrono>

namespace client {

// video_track is declared before make_encoder, so it is built from make_encoder_in before that is
// moved. Reordering the fields would hand it a moved-from maker. next_frame starts at start, so
// the first frame is due at once.
ShareState::ShareState(ShareSettings settings_in, convert::VideoSource source_in, adapt::VideoModes modes_in,
                       base::Clock& clock_in, base::Instant start_in, adapt::VideoTrack::EncoderMaker make_encoder_in)
    : settings(settings_in),
      clock(clock_in),
      source(std::move(source_in)),
      modes(modes_in),
      budget(settings_in.cores, modes_in.optimize()),
      video_track(settings_in.cpu_used, settings_in.codec == base::VideoCodec::H264, make_encoder_in),
      make_encoder(std::move(make_encoder_in)),
      start(start_in),
      next_frame(start_in),
      next_1s(start_in + std::chrono::seconds(1)),
      next_10s(start_in + std::chrono::seconds(10)),
      detector(start_in) {
    // Reused from frame to frame; they grow only past this.
    dirty.reserve(64);
    // scaled, like dirty and outside, is reserved for 64 rectangles.
    scaled.reserve(64);
    outside.reserve(64);
}

adapt::VideoMode main_mode(const ShareState& s) {
    return s.modes.optimize() ? adapt::VideoMode::A : s.settings.mode;
}

bool main_may_use_video(const ShareState& s) {
    return s.modes.optimize() || s.settings.mode == adapt::VideoMode::A;
}

adapt::VideoSettings stepped(const ShareState& s) {
    return adapt::stepped_settings(main_mode(s), s.modes, s.budget.level(), s.settings.no_ladder);
}

media::Size view_size(const ShareState& s) {
    return s.room_view.value_or(media::Size{1920, 1080});
}

void resize(ShareState& s) {
    const adapt::VideoSettings step = stepped(s);
    const media::Size view = view_size(s);
    const media::Size size{std::min(view.width, step.max_width), std::min(view.height, step.max_height)};
    // An unchanged size skips the source call entirely.
    if (size == s.encode_size) return;
    const bool changed = s.source.set_max_size(size.width, size.height);
    s.encode_size = size;
    // encode_size follows the target even when the source reports no change, but a size encode is
    // noted only on a change.
    if (changed) s.encode_reasons.note(EncodeReason::SizeChanged);
}

void retime(ShareState& s) {
    // The rate is at least 1, so the division never divides by zero. For example, 15 fps gives
    // 66,666,666 ns.
    const uint32_t fps =
        std::max<uint32_t>(1, adapt::capture_fps(main_mode(s), s.modes, s.budget.level(), s.settings.no_ladder));
    s.frame_interval = std::chrono::nanoseconds(std::chrono::nanoseconds(std::chrono::seconds(1)).count() / fps);
}

}  // namespace client
