// First stage of a detector update: one frame record per call, from the
// frame's change information and luma plane.
#include <algorithm>

#include "video/detector_state.h"

namespace capture {

namespace {

constexpr uint32_t kNear = 16;  // cluster distance in pixels

// An empty rectangle acts as the identity, so folding can start from a default Rect.
media::Rect merge(const media::Rect& acc, const media::Rect& r) {
    if (acc.empty()) return r;
    if (r.empty()) return acc;
    return {std::min(acc.left, r.left), std::min(acc.top, r.top), std::max(acc.right, r.right),
            std::max(acc.bottom, r.bottom)};
}

// Two rectangles are within reach when, on both axes, each starts less than `kNear` past the
// other's end. For example, with c.right = 100, r.left = 115 qualifies (115 < 116) but 116 does
// not.
bool within_reach(const media::Rect& c, const media::Rect& r) {
    // 64-bit so that edges near the top of the range cannot wrap.
    auto close_to = [](uint32_t a, uint32_t b) { return uint64_t{a} < uint64_t{b} + kNear; };
    return close_to(c.left, r.right) && close_to(r.left, c.right) && close_to(c.top, r.bottom) &&
           close_to(r.top, c.bottom);
}

// Grows a cluster from the largest rectangle. Rectangles never reached are left out, so scattered
// small changes far from the main change do not enlarge the box.
media::Rect cluster_from_largest(std::span<const media::Rect> dirty) {
    size_t seed = 0;
    for (size_t i = 0; i < dirty.size(); ++i) {
        if (dirty[i].area() >= dirty[seed].area()) seed = i;  // the later one wins a tie
    }
    // The taken set is a 64-bit mask, which is why `change_box_of` only sends lists of at most 64
    // rectangles here.
    uint64_t taken = uint64_t{1} << seed;
    media::Rect cluster = dirty[seed];
    bool grew = true;
    // Passes repeat until nothing joins, because each merge enlarges the cluster and can bring
    // earlier-rejected rectangles within reach.
    while (grew) {
        grew = false;
        for (size_t i = 0; i < dirty.size(); ++i) {
            if (taken & (uint64_t{1} << i)) continue;
            if (!within_reach(cluster, dirty[i])) continue;
            taken |= uint64_t{1} << i;
            cluster = merge(cluster, dirty[i]);
            grew = true;
        }
    }
    return cluster;
}

// Clears the history ring and all per-capture detection state for the new size.
void reset_for_size(DetectorState& s, media::Size size) {
    s.history.fill(FrameRecord{});
    s.history_next = 0;
    s.capture_size = size;
    s.first_capture.reset();
    s.last_protected.reset();
    s.active.reset();
    s.protected_shown = false;
    s.candidate = {};
}

}  // namespace

media::Rect union_in_order(std::span<const media::Rect> rects) {
    media::Rect acc;
    for (const auto& r : rects) acc = merge(acc, r);
    return acc;
}

media::Rect change_box_of(std::span<const media::Rect> dirty) {
    if (dirty.empty()) return {};
    // Lists too long for the 64-bit mask fall back to a plain union of every rectangle.
    if (dirty.size() > 64) return union_in_order(dirty);
    return cluster_from_largest(dirty);
}

std::optional<VideoEvent> track_changes(DetectorState& s, base::Instant now,
                                        const std::optional<media::FrameChanges>& changes,
                                        const std::optional<media::LumaView>& luma) {
    FrameRecord record;
    if (changes) {
        // A size change wipes the history. If detection was active, the call returns an exit event
        // at once, before any record is stored for this frame.
        if (changes->size != s.capture_size) {
            const bool was_active = s.active.has_value();
            reset_for_size(s, changes->size);
            if (was_active) {
                return VideoEvent{since(now, s.start), VideoEvent::Exit{ExitReason::SizeChanged}};
            }
        }
        if (changes->protected_content) s.last_protected = now;
        record.change_box = change_box_of(changes->dirty);
        record.moved_box = union_in_order(changes->moved);
        record.accumulated_frames = changes->accumulated_frames;
        // Candidate analysis needs a change box of at least 320x180 and a luma plane; otherwise
        // any candidate in progress is dropped.
        const bool big_enough = record.change_box.width() >= 320 && record.change_box.height() >= 180;
        if (big_enough && luma) {
            analyse_candidate(s, record, *luma);
        } else {
            s.candidate = {};
        }
    }
    // A record is stored even when no change information arrived, with only its time set, so the
    // history keeps one entry per call.
    record.time = now;
    s.history[s.history_next] = record;
    // `history` is a ring of `kHistoryLength` records; `history_next` always points at the oldest
    // slot, which the next call overwrites.
    s.history_next = (s.history_next + 1) % kHistoryLength;
    if (!s.first_capture) s.first_capture = now;
    return std::nullopt;
}

}  // namespace capture
