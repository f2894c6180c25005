#pragma once
// The video detector's state and the steps of one update, shared by the
// change-tracking stage and the decision stage.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "base/time.h"
#include "capture/video_event.h"
#include "media-core/bgra_frame.h"
#include "media-core/i420.h"
#include "media-core/rect.h"
#include "media-core/size.h"

namespace capture {

inline constexpr size_t kSignatureRows = 2160;
inline constexpr size_t kProfileEntries = 1080;
inline constexpr size_t kHistoryLength = 128;

// Sums of one row of the candidate box: four fixed 16-pixel strips side by
// side (one vector's worth) and one strip whose position moves per row.
struct RowSignature {
    alignas(16) std::array<uint32_t, 4> strips{};
    uint32_t sampled = 0;
};

enum class FrameKind : uint8_t { Sparse, Searched, Unchecked, Unchanged };

struct FrameRecord {
    FrameKind kind = FrameKind::Unchecked;
    float score = 0.0f;
    std::optional<base::Instant> time;  // none marks an empty slot
    media::Rect change_box;             // capture coordinates
    media::Rect moved_box;
    uint32_t accumulated_frames = 0;
};

// A cadence's identity: its standard rate, or none for "not a standard rate".
using CadenceIdentity = std::optional<uint32_t>;

struct ActiveVideo {
    CadenceIdentity reported;
    std::optional<CadenceIdentity> pending;
    base::Instant pending_since{};
    base::Instant last_signal{};
    base::Instant cadence_start{};
    base::Instant cadence_last{};
    media::Rect pending_box;
    std::optional<base::Instant> pending_box_since;
    media::Rect box;
    uint64_t cadence_count = 0;
    bool reliable = false;
};

struct Evaluation {
    Cadence cadence;
    media::Rect box;
    // Why the history shows no video; none when it shows video.
    std::optional<std::string_view> rejection;
};

struct DetectorState {
    explicit DetectorState(base::Instant start);

    std::vector<RowSignature> signatures_prev;
    std::vector<RowSignature> signatures_cur;
    std::vector<RowSignature> smoothed_prev;
    std::vector<RowSignature> smoothed_cur;
    std::vector<uint32_t> changed_rows;
    std::vector<uint32_t> profile_prev;
    std::vector<uint32_t> profile_cur;
    media::Rect candidate;  // luma coordinates; all zero when none
    media::Size candidate_luma_size;
    std::optional<ActiveVideo> active;
    std::array<FrameRecord, kHistoryLength> history{};
    base::Instant start;
    std::optional<base::Instant> first_capture;
    std::optional<base::Instant> last_protected;
    uint64_t history_next = 0;
    media::Size capture_size;
    bool protected_shown = false;

    // The slot written last (the newest record).
    const FrameRecord& newest() const { return history[(history_next + kHistoryLength - 1) % kHistoryLength]; }
};

// Box match rule: `subject` is `reference` give or take 8 pixels per edge,
// or lies inside it (grown by 8) without being more than 1.5 times smaller.
bool box_matches(const media::Rect& reference, const media::Rect& subject);

// Every edge of `a` within 8 pixels of the same edge of `b`.
bool edges_within_8(const media::Rect& a, const media::Rect& b);

// Union in list order: an empty accumulated box takes the next rectangle
// whatever it is, an empty rectangle is skipped otherwise.
media::Rect union_in_order(std::span<const media::Rect> rects);

// The change box of a frame's dirty rectangles: their union above 64 of
// them, else the cluster grown from the largest one.
media::Rect change_box_of(std::span<const media::Rect> dirty);

// The standard rate a measured rate is taken for, if any.
std::optional<uint32_t> standard_rate(double measured);

// Saturating difference of two instants, and `at` minus `by` when it can be
// formed on the clock.
base::Duration since(base::Instant later, base::Instant earlier);
std::optional<base::Instant> checked_back(base::Instant at, base::Duration by);

// First stage: the frame record of this update (steps 1 to 7 of the change
// tracking). Returns Exit(SizeChanged) when a size change ends active video.
std::optional<VideoEvent> track_changes(DetectorState& s, base::Instant now,
                                        const std::optional<media::FrameChanges>& changes,
                                        const std::optional<media::LumaView>& luma);

// The row analysis of the candidate box (step 5), given the change box in
// capture coordinates; fills the record's kind, score and change box.
void analyse_candidate(DetectorState& s, FrameRecord& record, const media::LumaView& luma);

// Second stage.
Evaluation evaluate(const DetectorState& s, base::Instant now);
std::optional<Cadence> estimate_cadence(const ActiveVideo& active);
std::optional<Cadence> cadence_change(ActiveVideo& active, base::Instant now);
std::optional<VideoEvent> decide(DetectorState& s, base::Instant now);

}  // namespace capture
