/*
 * Formats one statistics line from the share loop's counters, the media thread's MediaStats and
 * the CPU percentage. Rates divide by 10, treating each counter as a total over a 10-second
 * period: frames over 10 gives fps, and bytes times 8, over 1000, over 10 gives kbps. The video
 * track, ladder and audio parts are appended only when they apply.
 */
#include "stats_line.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>

namespace client {

namespace {

// Converts a duration to fractional milliseconds; for example, 2500 microseconds gives 2.5.
double millis(base::Duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

}  // namespace

std::string size_text(const encode::VideoEncoder* encoder, std::string_view fallback) {
    if (!encoder) return std::string(fallback);
    const media::Size size = encoder->size();
    return fmt::format("{}x{}", size.width, size.height);
}

std::string stats_line(const ShareState& s, const MediaStats& stats, double cpu_percent) {
    std::string track;
    const encode::VideoEncoder* track_encoder = s.video_track.encoder();
    // The track part appears once the track has sent frames or has an encoder, so frames sent
    // without an encoder show as 0x0.
    if (s.track_frames_sent > 0 || track_encoder) {
        track = fmt::format(" video-track {} fps={:.1f} encode avg={:.1f}ms", size_text(track_encoder, "0x0"),
                            static_cast<double>(s.track_frames_sent) / 10.0,
                            millis(s.track_encode_time) / static_cast<double>(std::max<uint64_t>(1, s.track_frames_sent)));
    }
    std::string ladder;
    // The ladder step appears only in Video tuning.
    if (s.modes.current().tuning == adapt::Tuning::Video) ladder = fmt::format(" ladder step {}", s.budget.level());
    std::string sound;
    if (stats.audio) {
        const AudioStats& a = *stats.audio;
        std::string status;
        // The audio status shows only while no chunk has been captured yet.
        if (a.status && a.chunks_captured == 0) status = fmt::format(" [{}]", *a.status);
        sound = fmt::format("; audio {} frames captured, {} sent, {:.0f} kbps{}", a.chunks_captured, a.packets_sent,
                            static_cast<double>(stats.audio_bytes) * 8.0 / 1000.0 / 10.0, status);
    }
    // The main size falls back to "-" without an encoder; for example, 300 frames sent give
    // fps=30.0.
    return fmt::format(
        "stats: {} fps={:.1f}{} kbps={:.0f} keyframes={} (repeated {}) requests={} (ignored {}) encode avg={:.1f}ms "
        "retransmits={} dropped={} cpu={:.1f}% of one core{}{}",
        size_text(s.encoder.get(), "-"), static_cast<double>(s.frames_sent) / 10.0, track,
        static_cast<double>(stats.video_bytes) * 8.0 / 1000.0 / 10.0, s.keyframes, s.repeated_keyframes,
        stats.keyframe_requests, stats.ignored_requests,
        millis(s.main_encode_time) / static_cast<double>(std::max<uint64_t>(1, s.frames_sent)), stats.retransmits,
        stats.dropped, cpu_percent, ladder, sound);
}

}  // namespace client
