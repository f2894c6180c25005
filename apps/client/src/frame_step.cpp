/*
 * Runs one step of the share. It grabs the newest capture and feeds its changes to the detector,
 * which may switch the video settings. It keeps the room's video region in line with the
 * detector's box and gathers the reasons to encode the main track. It encodes, or repeats a kept
 * keyframe, when the gap since the last send allows, then encodes the region on the second track.
 * All state lives in ShareState, and reasons one step leaves unsettled stay noted for the next.
 * The main picture goes out as track 0, the region as track 1.
 */
#include "frame_step.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>

#include "base/invariant.h"
#include "base/log.h"
#include "adapt/ladder.h"
#include "session-support/priority.h"

namespace client {

namespace {

// Clamps to zero, so a clock read out of order never yields a negative duration.
base::Duration since(base::Instant from, base::Instant to) {
    return to > from ? to - from : base::Duration::zero();
}

// Splits elapsed nanoseconds into whole seconds and the remainder; e.g. 2.5 s gives {2,
// 500000000}.
encode::Timestamp timestamp_since(base::Instant start, base::Instant now) {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since(start, now)).count();
    return encode::Timestamp{static_cast<uint64_t>(ns / 1'000'000'000), static_cast<uint32_t>(ns % 1'000'000'000)};
}

// An odd value goes up by one, except UINT32_MAX, which goes down to stay in range: 7 gives 8, and
// 4 stays 4.
uint32_t round_up_even(uint32_t v) {
    return v % 2 == 0 ? v : (v == UINT32_MAX ? v - 1 : v + 1);
}

bool overlaps(const media::Rect& a, const media::Rect& b) {
    return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

// The detector's event moved the stream between its settings.
void on_video_event(ShareState& s, const capture::VideoEvent& event, base::Instant now) {
    base::log_line(event);
    // The old settings are kept so that only a change of tuning logs, switches the priority and
    // may reset the budget.
    const adapt::VideoSettings old = s.modes.current();
    const auto changed = s.modes.on_video_event(event);
    if (!changed) return;
    if (changed->tuning != old.tuning) {
        const bool video = changed->tuning == adapt::Tuning::Video;
        base::log_line(fmt::format("video mode {}: {}", video ? "on" : "off",
                                   adapt::apply_step(s.budget.level(), *changed)));
        session_support::set_low_priority(video);
        if (!video) s.budget.reset();
    }
    // After any change, size and timing are redone, and the next frame is put a full new interval
    // after now.
    resize(s);
    retime(s);
    s.next_frame = now + s.frame_interval;
}

// Step 6: follow the detector's box with the region the room is told about.
void update_region(ShareState& s, const std::optional<media::I420View>& frame, base::Sender<ControlCommand>& control) {
    std::optional<media::Rect> region;
    // A region exists only in mode B without optimize, with a detector box, a frame and a known
    // capture size.
    if (s.settings.mode == adapt::VideoMode::B && !s.modes.optimize() && s.modes.region() && frame &&
        s.last_capture_size != media::Size{}) {
        region = video_region(*s.modes.region(), s.last_capture_size, {frame->width, frame->height});
    }
    // An unchanged region sends nothing.
    if (region == s.region) return;
    if (region) {
        const media::Rect r = *region;
        (void)control.try_send(ControlCommand::VideoRegion{
            ControlCommand::Region{r.left, r.top, r.width(), r.height()}});
        base::log_line(fmt::format("video region {}x{} at ({}, {})", r.width(), r.height(), r.left, r.top));
        // A new region makes second_track encode it later in this same step.
        s.region_changed = true;
    } else {
        (void)control.try_send(ControlCommand::VideoRegion{std::nullopt});
        base::log_line("video region off");
        s.region_changed = false;
    }
    s.region = region;
}

// Steps 14 to 16: make or reconfigure the encoder, encode or repeat, send.
// Yields whether a keyframe went out.
std::expected<bool, SessionError> encode_main(ShareState& s, const media::I420View& frame,
                                              const EncodeReasons& reasons, base::Instant now,
                                              base::FileTime capture_time, MediaPort& media) {
    // The wanted settings come from the stepped settings, with the size taken from the frame being
    // encoded.
    const adapt::VideoSettings step = stepped(s);
    encode::EncoderSettings wanted;
    wanted.cpu_used = s.settings.cpu_used;
    wanted.screen_content = step.tuning == adapt::Tuning::Screen;
    wanted.width = frame.width;
    wanted.height = frame.height;
    wanted.fps = step.fps;
    wanted.bitrate_kbps = step.bitrate_kbps;
    wanted.threads = step.threads;

    bool fresh = false;
    // An encoder whose settings differ is reconfigured in place, and a missing one is made. Both
    // count as fresh for main_encode.
    if (s.encoder && settings_differ(wanted, *s.encoder)) {
        auto done = s.encoder->reconfigure(wanted);
        if (!done) return std::unexpected(SessionError{done.error()});
        fresh = true;
    } else if (!s.encoder) {
        auto made = s.make_encoder(s.settings.codec == base::VideoCodec::H264, wanted);
        if (!made) return std::unexpected(SessionError{made.error()});
        s.encoder = std::move(*made);
        fresh = true;
    }
    if (fresh) {
        base::log_line(fmt::format("encode size now {}x{}", frame.width, frame.height));
        log_encoder(*s.encoder, s.last_description);
    }

    encode::VideoEncoder& encoder = *s.encoder;
    const base::Instant t = s.clock.now();
    const encode::Timestamp stamp = timestamp_since(s.start, now);
    const std::optional<std::span<const uint8_t>> stored = encoder.last_keyframe();
    std::optional<std::span<const uint8_t>> repeat;
    // The result starts as an empty success, so the Repeat case passes the error check below.
    encode::EncodeResult result = std::optional<encode::EncodedFrame>{};
    switch (main_encode(reasons, fresh, stored && !stored->empty())) {
        case MainEncode::Keyframe: result = encoder.encode_keyframe(frame, stamp); break;
        case MainEncode::Delta: result = encoder.encode(frame, stamp, false); break;
        case MainEncode::Forced: result = encoder.encode(frame, stamp, true); break;
        case MainEncode::Repeat: repeat = *stored; break;
    }
    if (!result) return std::unexpected(SessionError{result.error()});
    const base::Instant done = s.clock.now();
    // Encode time is added for a repeat too, though nothing was encoded.
    s.main_encode_time += since(t, done);

    std::optional<encode::EncodedFrame> out = *result;
    if (repeat) {
        s.repeated_keyframes += 1;
        // A repeat goes out as a keyframe carrying the stored bytes.
        out = encode::EncodedFrame{*repeat, true};
    } else if (out && !wanted.screen_content.value_or(true) && main_may_use_video(s)) {
        s.video_settings_frames += 1;
        if (!out->keyframe) s.longest_encode = std::max(s.longest_encode, since(t, done));
    }
    if (out) {
        auto sent = media.send_video({0, out->keyframe, capture_time, out->data});
        if (!sent) return std::unexpected(SessionError{sent.error()});
        s.frames_sent += 1;
        // After every frame, not only keyframes: the VP8 encoder's speed pin
        // (or its failure) comes with an inter frame and is told at once.
        log_encoder(encoder, s.last_description);
        if (out->keyframe) {
            s.keyframes += 1;
            s.refresh.note_keyframe(now);
        }
    }
    // last_send moves even when the encoder yielded no frame, so the gap counts from this attempt.
    s.last_send = now;
    // True only when a keyframe went out, whether encoded or repeated.
    return out && out->keyframe;
}

// Step 17: the video box on the second track.
std::expected<void, SessionError> second_track(ShareState& s, const std::optional<media::I420View>& frame,
                                               base::Instant now, base::FileTime capture_time, MediaPort& media) {
    // With no region the track is told it is idle at each step.
    if (!s.region) {
        s.video_track.idle(now);
        return {};
    }
    // An encode needs sending, a changed region and a frame. The flag is cleared so an unchanged
    // box is not encoded again.
    if (!s.sending || !s.region_changed || !frame) return {};
    s.region_changed = false;
    const adapt::VideoSettings settings = adapt::apply_step(s.budget.level(), s.modes.current());
    const base::Instant t = s.clock.now();
    auto result = s.video_track.encode(*frame, *s.region, settings, timestamp_since(s.start, now));
    if (!result) return std::unexpected(SessionError{result.error()});
    const base::Instant done = s.clock.now();
    s.track_encode_time += since(t, done);
    // The encoder may produce no frame; then nothing is sent or counted.
    if (!*result) return {};
    const encode::EncodedFrame& out = **result;
    if (!out.keyframe) s.longest_encode = std::max(s.longest_encode, since(t, done));
    auto sent = media.send_video({1, out.keyframe, capture_time, out.data});
    if (!sent) return std::unexpected(SessionError{sent.error()});
    s.video_settings_frames += 1;
    s.track_frames_sent += 1;
    return {};
}

}  // namespace

// Example: from 1920x1080 to 960x540, rect {1,1,3,3} becomes {0,0,2,2}. Left and top round down
// and right and bottom round up, so the result covers every pixel the source touched. A zero
// source size or equal sizes copy the rects unchanged.
void scale_rects(std::vector<media::Rect>& out, std::span<const media::Rect> rects, media::Size from, media::Size to) {
    const bool scale = from.width != 0 && from.height != 0 && from != to;
    for (const media::Rect& r : rects) {
        if (!scale) {
            out.push_back(r);
            continue;
        }
        const auto down = [](uint64_t v, uint64_t num, uint64_t den) { return static_cast<uint32_t>(v * num / den); };
        const auto up = [](uint64_t v, uint64_t num, uint64_t den) {
            return static_cast<uint32_t>((v * num + den - 1) / den);
        };
        out.push_back(media::Rect{down(r.left, to.width, from.width), down(r.top, to.height, from.height),
                                  up(r.right, to.width, from.width), up(r.bottom, to.height, from.height)});
    }
}

// Keeps each rect not wholly inside the box; with no box, all are kept.
void rects_outside(std::vector<media::Rect>& out, std::span<const media::Rect> rects,
                   std::optional<media::Rect> box) {
    for (const media::Rect& r : rects) {
        const bool inside = box && r.left >= box->left && r.top >= box->top && r.right <= box->right &&
                            r.bottom <= box->bottom;
        if (!inside) out.push_back(r);
    }
}

// A difference in any one of the compared fields counts as a change.
bool settings_differ(const encode::EncoderSettings& settings, const encode::VideoEncoder& encoder) {
    const encode::EncoderSettings& current = encoder.settings();
    return settings.width != current.width || settings.height != current.height || settings.fps != current.fps ||
           settings.bitrate_kbps != current.bitrate_kbps || settings.threads != current.threads ||
           settings.cpu_used != current.cpu_used || settings.static_threshold != current.static_threshold ||
           settings.keyframe_max_q != current.keyframe_max_q || settings.screen_content != current.screen_content;
}

// Logs only a present description that differs from the last one logged, so a repeated description
// is logged once.
void log_encoder(const encode::VideoEncoder& encoder, std::optional<std::string>& last_description) {
    std::optional<std::string> description = encoder.description();
    if (!description || description == last_description) return;
    base::log_line(fmt::format("encoder: {} {}", encoder.codec(), *description));
    last_description = std::move(description);
}

// Maps the box from capture to frame coordinates, then snaps it to even edges: left and top down,
// right and bottom up. It clips to the frame size floored to even. Example: frame width 641 gives
// w 640, and a scaled span 101..301 gives 100..302. Returns nullopt when nothing is left.
std::optional<media::Rect> video_region(media::Rect box, media::Size capture, media::Size frame) {
    const uint32_t w = frame.width & ~1u;
    const uint32_t h = frame.height & ~1u;
    const media::Rect r = adapt::scale_rect(box, capture.width, capture.height, frame.width, frame.height);
    const uint32_t x0 = std::min(r.left, w) & ~1u;
    const uint32_t y0 = std::min(r.top, h) & ~1u;
    const uint32_t x1 = std::min(round_up_even(std::min(r.right, w)), w);
    const uint32_t y1 = std::min(round_up_even(std::min(r.bottom, h)), h);
    if (x1 > x0 && y1 > y0 && x0 < w && y0 < h) return media::Rect{x0, y0, x1, y1};
    return std::nullopt;
}

std::expected<void, SessionError> frame_step(ShareState& s, base::Instant now, MediaPort& media,
                                             base::Sender<ControlCommand>& control) {
    // 1. Late frames are dropped, never caught up.
    s.next_frame += s.frame_interval;
    // Example: interval 33, next_frame 100 becomes 133; if now is 200, next_frame becomes 233
    // instead.
    if (s.next_frame < now) s.next_frame = now + s.frame_interval;

    // 2, 3. The newest frame and what changed, for the detector (which runs
    // on every step).
    s.dirty.clear();
    s.capture_size = {};
    // A zero timeout: the step never waits for a frame.
    auto grabbed = s.source.grab_frame(base::Duration::zero());
    if (!grabbed) return std::unexpected(SessionError{grabbed.error()});
    // A step without a new frame still updates the detector, with no changes and no luma.
    const bool came = grabbed->has_value();
    std::optional<media::FrameChanges> changes;
    std::optional<media::LumaView> luma;
    if (came) {
        const convert::SourceFrame& got = **grabbed;
        s.dirty.assign(got.dirty.begin(), got.dirty.end());
        s.capture_size = got.size;
        changes = got.changes;
        // last_capture_size persists across steps for update_region; capture_size holds only this
        // step's value.
        s.last_capture_size = changes->size;
        luma = s.source.luma();
    }
    if (auto event = s.detector.update(now, changes, luma)) on_video_event(s, *event, now);

    // 5, 6.
    const std::optional<media::I420View> frame = s.source.i420();
    update_region(s, frame, control);

    // 7. Changed areas at the encoded size.
    s.scaled.clear();
    s.outside.clear();
    if (frame) {
        const media::Size frame_size{frame->width, frame->height};
        scale_rects(s.scaled, s.dirty, s.capture_size, frame_size);
        if (came) {
            rects_outside(s.outside, s.scaled, s.region);
            if (!s.outside.empty()) s.refresh.note_frame_changes(now, s.outside, frame->width, frame->height);
            if (s.region) {
                for (const media::Rect& r : s.scaled) {
                    if (overlaps(*s.region, r)) {
                        s.region_changed = true;
                        break;
                    }
                }
            }
        }
    }

    // 8. In mode b only changes outside the box count for the main track.
    const bool mode_b = s.settings.mode == adapt::VideoMode::B && !s.modes.optimize();
    // In mode B only a change in the masked picture counts; otherwise any new frame does.
    const bool changed = mode_b ? frame && s.masked.update(*frame, s.scaled, s.region) : came;
    if (changed) s.encode_reasons.note(EncodeReason::PictureChanged);

    // 9. One capture time for every send of this step.
    const base::FileTime capture_time = s.clock.file_time();

    // 10. Never two encodes closer than 0.9 of a frame interval.
    const uint32_t gap_fps = mode_b ? std::max<uint32_t>(1, s.settings.fps_option) : stepped(s).fps;
    base::ensure(gap_fps != 0, "the stepped settings have a frame rate of 0");
    // Example: 30 fps gives 900,000,000 / 30 = 30,000,000 ns, so 30 ms.
    const auto min_gap = std::chrono::nanoseconds(900'000'000 / gap_fps);
    // With no send yet, the gap is always open.
    const bool gap_open = !s.last_send || since(*s.last_send, now) >= min_gap;

    // 11 to 16. Every reason to encode the main track is taken here, once a
    // step; what the step doesn't settle stays owed to the next one.
    if (s.refresh.due(now)) s.encode_reasons.note(EncodeReason::RefreshDue);
    const EncodeReasons reasons = s.encode_reasons.take();
    bool encoded = false;
    bool keyframe_sent = false;
    if (encode_now(reasons, s.sending, gap_open, s.encoder != nullptr)) {
        // In mode B the masked view is encoded; if it has none, nothing is encoded and the reasons
        // stay owed.
        std::optional<media::I420View> to_encode = mode_b ? s.masked.view() : frame;
        if (to_encode) {
            auto done = encode_main(s, *to_encode, reasons, now, capture_time, media);
            if (!done) {
                // Even on failure the owed reasons are noted back before the error returns.
                s.encode_reasons.note(still_owed(reasons, false, false));
                return std::unexpected(done.error());
            }
            encoded = true;
            keyframe_sent = *done;
        }
    }
    s.encode_reasons.note(still_owed(reasons, encoded, keyframe_sent));

    // 17.
    auto track = second_track(s, frame, now, capture_time, media);
    if (!track) return track;
    return {};
}

}  // namespace client
