// Second stage of a detector update: the evaluation of the last second of
// history, the three-second cadence and the events.
#include <algorithm>
#include <chrono>
#include <cmath>

#include "video/detector_state.h"

namespace capture {

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// evaluate reads only records from the last kWindow. kMaxGap is the longest pause a video box may
// show, and also how long cadence counting survives between matching frames.
constexpr base::Duration kWindow = seconds(1);
constexpr base::Duration kMaxGap = milliseconds(250);
// An active video survives rejected evaluations for kSignalHold after its last signal. It survives
// up to kSignalLimit while large changes keep arriving.
constexpr base::Duration kSignalHold = seconds(2);
constexpr base::Duration kSignalLimit = seconds(5);
constexpr base::Duration kProtectedHold = seconds(2);
// A changed box must hold for kMoveHold before a Move. A new rate must hold for kCadenceHold
// before it is reported. Cadence estimates need kCadenceWindow of counting.
constexpr base::Duration kMoveHold = seconds(1);
constexpr base::Duration kCadenceHold = milliseconds(1500);
constexpr base::Duration kCadenceWindow = seconds(3);

// Strict comparisons mean boxes that only share an edge don't overlap.
bool overlaps(const media::Rect& a, const media::Rect& b) {
    return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

double frame_area(media::Size size) { return static_cast<double>(size.width) * static_cast<double>(size.height); }

// A box is full screen at 90 % of the capture area or more. For example, 1824 x 1026 on 1920 x
// 1080 is 90.25 %.
bool is_full_screen(const media::Rect& box, media::Size capture) {
    return static_cast<double>(box.area()) >= 0.9 * frame_area(capture);
}

// The slots from the newest to the oldest.
template <typename F>
void for_each_newest_first(const DetectorState& s, F&& f) {
    // n = 1 reaches the slot before history_next, which is the newest. All 128 slots are visited,
    // empty ones included, so callers skip records without a time.
    for (size_t n = 1; n <= kHistoryLength; ++n) {
        f(s.history[(s.history_next + kHistoryLength - n) % kHistoryLength]);
    }
}

// Protected content counts as recent for 2 s after it was last seen.
bool recent_protected(const DetectorState& s, base::Instant now) {
    return s.last_protected && since(now, *s.last_protected) < kProtectedHold;
}

// A change box of 320 x 180 or more in a record newer than 250 ms.
bool large_change_lately(const DetectorState& s, base::Instant now) {
    // When now lies within 250 ms of the clock's epoch, no cut-off is formed and every timed
    // record counts.
    const auto after = checked_back(now, kMaxGap);
    bool found = false;
    for_each_newest_first(s, [&](const FrameRecord& r) {
        if (!r.time) return;
        // A record exactly 250 ms old is already excluded.
        if (after && !(*r.time > *after)) return;
        if (r.change_box.width() >= 320 && r.change_box.height() >= 180) found = true;
    });
    return found;
}

// Replaces any active video with a fresh one: cadence counting restarts at zero, and no pending
// cadence or pending box carries over. Both Enter and Move come through here.
void start_video(DetectorState& s, base::Instant now, const Evaluation& e) {
    ActiveVideo a;
    a.reported = e.cadence.standard;
    a.last_signal = now;
    a.cadence_start = now;
    a.cadence_last = now;
    a.box = e.box;
    a.reliable = e.cadence.reliable;
    s.active = a;
}

}  // namespace

// Returns zero rather than a negative duration, so a later instant given as earlier reads as no
// time elapsed.
base::Duration since(base::Instant later, base::Instant earlier) {
    return later > earlier ? later - earlier : base::Duration::zero();
}

std::optional<base::Instant> checked_back(base::Instant at, base::Duration by) {
    // Returns none rather than an instant before the clock's epoch. Callers then treat every
    // record as in range.
    if (at.time_since_epoch() < by) return std::nullopt;
    return at - by;
}

bool edges_within_8(const media::Rect& a, const media::Rect& b) {
    // An unsigned absolute difference, which doesn't wrap whichever value is larger.
    auto gap = [](uint32_t x, uint32_t y) { return x > y ? x - y : y - x; };
    return gap(a.left, b.left) <= 8 && gap(a.top, b.top) <= 8 && gap(a.right, b.right) <= 8 &&
           gap(a.bottom, b.bottom) <= 8;
}

bool box_matches(const media::Rect& reference, const media::Rect& subject) {
    if (subject.empty()) return false;
    if (edges_within_8(subject, reference)) return true;
    // Widening to 64 bits keeps the +8 from wrapping near the top of the uint32 range.
    const bool inside = uint64_t{subject.left} + 8 >= reference.left && uint64_t{subject.top} + 8 >= reference.top &&
                        uint64_t{reference.right} + 8 >= subject.right &&
                        uint64_t{reference.bottom} + 8 >= subject.bottom;
    return inside && 1.5 * static_cast<double>(subject.area()) >= static_cast<double>(reference.area());
}

std::optional<uint32_t> standard_rate(double measured) {
    std::optional<uint32_t> best;
    double best_distance = 0.0;
    // Rates are tried in rising order. A rate qualifies within 8 % of itself, the nearest
    // qualifying rate wins, and ties keep the lower rate. For example, 24.6 is 0.6 from 24 and 0.4
    // from 25, giving 25, while 27.5 is beyond both 25 (limit 2.0) and 30 (limit 2.4), giving
    // none.
    for (uint32_t rate : {24u, 25u, 30u, 50u, 60u}) {
        const double distance = std::fabs(measured - rate);
        if (distance > 0.08 * rate) continue;
        if (!best || distance < best_distance) {
            best = rate;
            best_distance = distance;
        }
    }
    return best;
}

Evaluation evaluate(const DetectorState& s, base::Instant now) {
    const auto window_start = checked_back(now, kWindow);
    // A record counts when it is strictly newer than one second ago. With no window start, every
    // timed record counts.
    auto in_window = [&](const FrameRecord& r) {
        return r.time.has_value() && (!window_start || *r.time > *window_start);
    };

    // The box that the changes of the last second cover most often.
    media::Rect best;
    uint32_t best_score = 0;
    // For each change box in the window, counts the window's records that it matches as subject.
    // Boxes within 8 pixels of the current best are skipped. Because the scan runs newest first
    // and needs a strictly higher count, a tie keeps the newer box.
    for_each_newest_first(s, [&](const FrameRecord& d) {
        if (!in_window(d) || d.change_box.empty()) return;
        if (edges_within_8(d.change_box, best)) return;
        uint32_t score = 0;
        for_each_newest_first(s, [&](const FrameRecord& r) {
            if (in_window(r) && box_matches(r.change_box, d.change_box)) ++score;
        });
        if (score > best_score) {
            best = d.change_box;
            best_score = score;
        }
    });

    // The best box is new unless it and the active box match in at least one direction.
    const bool new_box = !s.active || (!box_matches(best, s.active->box) && !box_matches(s.active->box, best));

    uint32_t frames = 0;
    uint32_t moving = 0;
    uint32_t change_frames = 0;
    uint32_t box_frames = 0;
    uint64_t accumulated_sum = 0;
    uint32_t accumulated_oldest = 0;
    bool all_accumulated = true;
    std::optional<base::Instant> newest_time;
    std::optional<base::Instant> previous_time;
    base::Instant oldest_time{};
    base::Duration largest_gap = base::Duration::zero();
    // frames counts every record in the window. box_frames, the accumulated sums and the gaps use
    // only records whose change box matches the best box.
    for_each_newest_first(s, [&](const FrameRecord& r) {
        if (!in_window(r)) return;
        ++frames;
        // A record counts as motion when its moved box overlaps the best box. While the box is
        // new, a Searched record scoring 0.7 or more that overlaps it also counts.
        if ((!r.moved_box.empty() && overlaps(r.moved_box, best)) ||
            (new_box && r.kind == FrameKind::Searched && r.score >= 0.7f && overlaps(r.change_box, best))) {
            ++moving;
        }
        if (r.change_box.empty()) return;
        ++change_frames;
        if (best.empty() || !box_matches(r.change_box, best)) return;
        ++box_frames;
        accumulated_sum += r.accumulated_frames;
        // The scan runs newest first, so after the loop this holds the oldest matching record's
        // count, and oldest_time holds its time.
        accumulated_oldest = r.accumulated_frames;
        all_accumulated = all_accumulated && r.accumulated_frames > 0;
        const base::Instant t = *r.time;
        // The first matching record is the newest, and its gap runs to now. Each later one
        // measures the gap back from the next newer match.
        if (!newest_time) {
            newest_time = t;
            largest_gap = since(now, t);
        } else {
            largest_gap = std::max(largest_gap, since(*previous_time, t));
        }
        previous_time = t;
        oldest_time = t;
    });
    // The gap before the oldest match counts too. With no match, the whole second is one gap,
    // which exceeds 250 ms.
    if (window_start) {
        const base::Duration lead = newest_time ? since(oldest_time, *window_start) : since(now, *window_start);
        largest_gap = std::max(largest_gap, lead);
    }

    const double stable_ratio = change_frames == 0 ? 0.0 : static_cast<double>(box_frames) / change_frames;
    const double span = newest_time ? base::seconds(since(*newest_time, oldest_time)) : 0.0;

    Evaluation e;
    e.box = best;
    // When every matching record carries accumulated counts, the rate is frames over the span,
    // leaving out the oldest record's frames, since they came before the span began. For example,
    // 31 records of 1 frame over 1.0 s give 30. Otherwise each match after the first counts as one
    // frame.
    if (box_frames > 0 && all_accumulated) {
        e.cadence.measured = span == 0.0 ? 0.0 : static_cast<double>(accumulated_sum - accumulated_oldest) / span;
        e.cadence.reliable = true;
    } else {
        const double counted = box_frames > 0 ? box_frames - 1.0 : 0.0;
        e.cadence.measured = span == 0.0 ? 0.0 : counted / span;
        e.cadence.reliable = false;
    }
    e.cadence.standard = standard_rate(e.cadence.measured);
    // Once an active video has 3 s of counting, that longer estimate replaces the one-second
    // measure.
    if (s.active) {
        if (auto estimate = estimate_cadence(*s.active)) e.cadence = *estimate;
    }

    // The rules are tried in order, and the first that fails gives the reason. For example, a 1280
    // x 720 box on a 1920 x 1080 capture covers 44 % and passes the size rules. It is then
    // rejected if more than 20 of 100 window records show motion.
    if (!s.first_capture || since(now, *s.first_capture) < kWindow) {
        e.rejection = "under 1 s of captures";
    } else if (best.empty()) {
        e.rejection = "no changes";
    } else if (best.height() < 180 || best.width() < 320) {
        e.rejection = "box under 320x180";
    } else if (static_cast<double>(best.area()) < 0.05 * frame_area(s.capture_size)) {
        e.rejection = "box under 5% of the screen";
    } else if (moving > 0.2 * frames) {
        e.rejection = "moving content (scrolling)";
    } else if (stable_ratio < 0.8) {
        e.rejection = "box not stable";
    } else if (largest_gap > kMaxGap) {
        e.rejection = "box paused";
    } else if (e.cadence.measured < 10.0) {
        e.rejection = "too few updates";
    }
    return e;
}

// The rate is the frames counted since cadence_start divided by the counting window, and it exists
// only once that window spans 3 s.
std::optional<Cadence> estimate_cadence(const ActiveVideo& active) {
    const base::Duration w = since(active.cadence_last, active.cadence_start);
    if (w < kCadenceWindow) return std::nullopt;
    Cadence c;
    c.measured = static_cast<double>(active.cadence_count) / base::seconds(w);
    c.standard = standard_rate(c.measured);
    c.reliable = active.reliable;
    return c;
}

std::optional<Cadence> cadence_change(ActiveVideo& active, base::Instant now) {
    const auto c = estimate_cadence(active);
    if (!c) return std::nullopt;
    // A return to the reported rate drops any pending change.
    if (c->standard == active.reported) {
        active.pending.reset();
        return std::nullopt;
    }
    // A pending rate is reported only if it is still measured 1.5 s after it first appeared. A
    // different rate restarts the wait.
    if (active.pending && *active.pending == c->standard) {
        if (since(now, active.pending_since) < kCadenceHold) return std::nullopt;
        active.reported = c->standard;
        active.pending.reset();
        return c;
    }
    active.pending = c->standard;
    active.pending_since = now;
    return std::nullopt;
}

// Returns at most one event per call, checked in order: recent protected content ends active video
// first, then the protected on and off notices, then entry, exit, cadence change or move.
std::optional<VideoEvent> decide(DetectorState& s, base::Instant now) {
    const base::Duration elapsed = since(now, s.start);
    const bool protected_recent = recent_protected(s, now);
    if (protected_recent && s.active) {
        s.active.reset();
        return VideoEvent{elapsed, VideoEvent::Exit{ExitReason::Protected}};
    }
    if (protected_recent && !s.protected_shown) {
        s.protected_shown = true;
        return VideoEvent{elapsed, VideoEvent::Protected{true}};
    }
    if (!protected_recent && s.protected_shown) {
        s.protected_shown = false;
        return VideoEvent{elapsed, VideoEvent::Protected{false}};
    }

    const Evaluation e = evaluate(s, now);

    if (!s.active) {
        // Recent protected content blocks entry even after its notice has been shown.
        if (e.rejection || protected_recent) return std::nullopt;
        start_video(s, now, e);
        return VideoEvent{elapsed, VideoEvent::Enter{e.box, is_full_screen(e.box, s.capture_size), e.cadence}};
    }

    ActiveVideo& a = *s.active;
    if (e.rejection) {
        // Example: rejected evaluations 3 s after the last signal keep the video only if a 320 x
        // 180 change arrived in the last 250 ms. From 5 s on, the video ends either way.
        const base::Duration quiet = since(now, a.last_signal);
        if (quiet < kSignalHold) return std::nullopt;
        if (quiet < kSignalLimit && large_change_lately(s, now)) return std::nullopt;
        s.active.reset();
        return VideoEvent{elapsed, VideoEvent::Exit{ExitReason::NoSignal}};
    }

    a.last_signal = now;
    if (box_matches(e.box, a.box)) {
        a.pending_box_since.reset();
        // Only a newest record that itself matches the box feeds the cadence. If more than 250 ms
        // have passed since the last counted frame, the counting window restarts at zero.
        if (box_matches(s.newest().change_box, a.box)) {
            if (since(now, a.cadence_last) > kMaxGap) {
                a.cadence_start = now;
                a.cadence_count = 0;
            } else {
                // Reliable videos count the capture frames each record stands for. Others count
                // one per record.
                a.cadence_count += a.reliable ? s.newest().accumulated_frames : 1;
            }
            a.cadence_last = now;
        }
        if (auto c = cadence_change(a, now)) return VideoEvent{elapsed, VideoEvent::CadenceChange{*c}};
        return std::nullopt;
    }

    // A different box starts a pending move, or restarts it whenever the box drifts more than 8
    // pixels from the pending one.
    if (!a.pending_box_since || !edges_within_8(e.box, a.pending_box)) {
        a.pending_box = e.box;
        a.pending_box_since = now;
        return std::nullopt;
    }
    // The move fires once the pending box has held for 1 s, and start_video then resets the
    // cadence for the new box.
    if (since(now, *a.pending_box_since) < kMoveHold) return std::nullopt;
    start_video(s, now, e);
    return VideoEvent{elapsed, VideoEvent::Move{e.box, is_full_screen(e.box, s.capture_size), e.cadence}};
}

}  // namespace capture
