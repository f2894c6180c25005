/*
 * Exercises the change-tracking stage of the video detector: how a frame's dirty rectangles become
 * one change box, the box match rule, and how track_changes and analyse_candidate classify a frame
 * from luma row sums. Most tests drive one DetectorState through a Tracker, which advances the
 * clock 33 ms per frame and reads a LumaCanvas. A test's expectations therefore depend on the
 * frames already fed to the same state. The checks read the newest history record, which keeps
 * capture coordinates, and the candidate box, which is in luma coordinates.
 */
#include <gtest/gtest.h>

#include <vector>

#include "capture/video_detector.h"
#include "video/detector_state.h"
#include "video/detector_test_support.h"

namespace capture {
namespace {

using media::Rect;
using testing::at_ms;
using testing::LumaCanvas;

// The first 63 rectangles are 10 x 10 and the 64th is 5 x 5, so the seed is the last 10 x 10 one,
// since equal areas favour the later seed. From there the cluster grows left through the 10-pixel
// gaps to span 0 to 1250, while the 64th starts at 1270.
TEST(ChangeBox, UnionAboveSixtyFourClusterUpToIt) {
    // 63 rectangles 10 pixels apart join; a 64th 20 pixels off stays out.
    // A 65th rectangle switches to the union of all.
    std::vector<Rect> rects;
    for (uint32_t i = 0; i < 63; ++i) rects.push_back({i * 20, 0, i * 20 + 10, 10});
    rects.push_back({62 * 20 + 30, 0, 62 * 20 + 35, 5});  // 20 pixels off the rest
    EXPECT_EQ(change_box_of(rects), (Rect{0, 0, 62 * 20 + 10, 10}));
    rects.push_back({5000, 5000, 5001, 5001});
    EXPECT_EQ(change_box_of(rects), (Rect{0, 0, 5001, 5001}));
}

// Chain case: the largest rectangle, 0 to 190, is the seed. In the first pass, 300 to 310 lies 110
// pixels off and stays out, then 200 to 290 joins across a gap of 10. In a later pass, 300 to 310
// is only 10 pixels off and joins.
TEST(ChangeBox, ClusterTable) {
    struct Case {
        const char* name;
        std::vector<Rect> dirty;
        Rect box;
    };
    const Case cases[] = {
        {"none", {}, {}},
        {"gap of 15 joins", {{0, 0, 100, 100}, {115, 0, 200, 50}}, {0, 0, 200, 100}},
        {"gap of 16 stays out", {{0, 0, 100, 100}, {116, 0, 200, 50}}, {0, 0, 100, 100}},
        {"vertical gap of 15 joins", {{0, 0, 100, 100}, {0, 115, 10, 120}}, {0, 0, 100, 120}},
        {"equal areas: later seed", {{0, 0, 10, 10}, {500, 500, 510, 510}}, {500, 500, 510, 510}},
        {"grows through a chain in later passes",
         {{300, 0, 310, 10}, {200, 0, 290, 10}, {0, 0, 190, 10}},
         {0, 0, 310, 10}},
        {"empty rectangle taken but not merged", {{0, 0, 100, 100}, {50, 50, 50, 60}}, {0, 0, 100, 100}},
    };
    for (const auto& c : cases) EXPECT_EQ(change_box_of(c.dirty), c.box) << c.name;
}

// Trace: the empty box takes {5,5,5,5}, which is itself empty, so {10,10,20,20} replaces it
// outright. The later {0,0,0,0} is skipped and {30,0,40,5} widens the box to left 10, not 5.
TEST(ChangeBox, UnionInOrderTakesEmptyFirstRectangle) {
    const std::vector<Rect> rects = {{5, 5, 5, 5}, {10, 10, 20, 20}, {0, 0, 0, 0}, {30, 0, 40, 5}};
    EXPECT_EQ(union_in_order(rects), (Rect{10, 0, 40, 20}));
}

// Reference area is 307200. An inside 600 x 400 subject passes because 1.5 x 240000 = 360000,
// while 400 x 300 fails because 1.5 x 120000 = 180000.
TEST(BoxMatches, Rule) {
    const Rect ref{100, 100, 740, 580};  // 640 x 480
    EXPECT_FALSE(box_matches(ref, Rect{}));
    EXPECT_TRUE(box_matches(ref, Rect{108, 92, 748, 572}));
    EXPECT_TRUE(box_matches(ref, Rect{120, 140, 720, 540}));   // 600 x 400: 1.28 times smaller
    EXPECT_FALSE(box_matches(ref, Rect{200, 200, 600, 500}));  // 400 x 300: too small
    EXPECT_FALSE(box_matches(Rect{120, 140, 720, 540}, ref));  // not symmetric
}

// A detector fed 1920 x 1080 frames with the given dirty list.
struct Tracker {
    // The clock starts at at_ms(0), and ms follows the time of the last frame fed.
    DetectorState state{at_ms(0)};
    LumaCanvas canvas{1920, 1080};
    int64_t ms = 0;

    // Each call adds 33 ms. with_luma set to false feeds no plane. accumulated is the number of
    // capture frames the record stands for.
    const FrameRecord& feed(std::vector<Rect> dirty, bool with_luma = true, media::Size size = {1920, 1080},
                            uint32_t accumulated = 1) {
        ms += 33;
        media::FrameChanges changes{dirty, {}, size, accumulated, false};
        std::optional<media::LumaView> luma;
        if (with_luma) luma = canvas.view();
        track_changes(state, at_ms(ms), changes, luma);
        return state.newest();
    }
};

// The first frame has no candidate to compare with, so it stays Unchecked but becomes the
// candidate. The identical second frame matches every row sum.
TEST(RowAnalysis, FirstFrameUncheckedThenIdenticalFramesUnchanged) {
    Tracker t;
    const Rect box{320, 180, 1600, 900};
    t.canvas.noise(box, 1);
    EXPECT_EQ(t.feed({box}).kind, FrameKind::Unchecked);
    EXPECT_EQ(t.state.candidate, box);
    const FrameRecord& same = t.feed({box});
    EXPECT_EQ(same.kind, FrameKind::Unchanged);
    EXPECT_TRUE(same.change_box.empty());
}

TEST(RowAnalysis, BoxTooSmallLeavesRecordUncheckedAndClearsCandidate) {
    // Each box is one pixel short: 319 wide or 179 tall.
    for (const Rect small : {Rect{100, 100, 419, 500}, Rect{100, 100, 500, 279}}) {
        Tracker t;
        t.feed({{320, 180, 1600, 900}});
        const FrameRecord& r = t.feed({small});
        EXPECT_EQ(r.kind, FrameKind::Unchecked);
        EXPECT_EQ(r.change_box, small);
        EXPECT_TRUE(t.state.candidate.empty());
    }
}

// Within 8 pixels per edge, the old candidate position is reused, and the pixels there haven't
// changed.
TEST(RowAnalysis, StabilityWithinEightPixels) {
    Tracker t;
    const Rect box{320, 180, 1600, 900};
    t.canvas.noise(box, 1);
    t.feed({box});
    // Moved by 8: stable, measured at the previous position, so unchanged.
    EXPECT_EQ(t.feed({{328, 172, 1608, 908}}).kind, FrameKind::Unchanged);
    EXPECT_EQ(t.state.candidate, box);
    // Moved by 9: a new box, not compared.
    const FrameRecord& r = t.feed({{329, 180, 1600, 900}});
    EXPECT_EQ(r.kind, FrameKind::Unchecked);
    EXPECT_EQ(t.state.candidate, (Rect{329, 180, 1600, 900}));
}

// A 3840 x 2160 capture over a 1280 x 720 plane scales every coordinate by a third, so 960 becomes
// 320 and 2880 becomes 960.
TEST(RowAnalysis, CaptureBoxMapsToLumaCoordinates) {
    DetectorState s{at_ms(0)};
    LumaCanvas canvas{1280, 720};
    const std::vector<Rect> dirty = {{960, 540, 2880, 1620}};
    track_changes(s, at_ms(10), media::FrameChanges{dirty, {}, {3840, 2160}, 1, false}, canvas.view());
    EXPECT_EQ(s.candidate, (Rect{320, 180, 960, 540}));
    EXPECT_EQ(s.newest().change_box, dirty[0]);  // the record keeps capture coordinates
}

// With a factor of 8, the box is 40 pixels wide, under 64. It gets one strip covering its whole
// width, and a sample span of 1 pins the sampled strip to the left edge.
TEST(RowAnalysis, NarrowBoxUsesOneStripSampledFromTheLeftEdge) {
    DetectorState s{at_ms(0)};
    LumaCanvas canvas{1920, 1080};
    // The capture is larger, so a 320-wide change box maps to 40 luma pixels.
    const Rect luma_box{100, 100, 140, 400};
    canvas.noise(luma_box, 3);
    const std::vector<Rect> dirty = {{800, 100, 1120, 400}};
    track_changes(s, at_ms(10), media::FrameChanges{dirty, {}, {15360, 1080}, 1, false}, canvas.view());
    ASSERT_EQ(s.candidate, luma_box);
    for (uint32_t i = 0; i < 300; ++i) {
        const RowSignature& sig = s.signatures_prev[i];
        EXPECT_EQ(sig.sampled, sig.strips[0]) << i;
        EXPECT_EQ(sig.strips[1] + sig.strips[2] + sig.strips[3], 0u);
    }
}

// Rows 200 to 229 of the box change. The 1-2-1 smoothing spreads them by one row on each side,
// giving 32 of 400 rows, under the 10 % mark.
TEST(RowAnalysis, FewChangedRowsAreSparse) {
    Tracker t;
    const Rect box{400, 300, 1000, 700};  // 400 rows
    t.canvas.noise(box, 1);
    t.feed({box});
    t.canvas.noise({400, 500, 1000, 530}, 2);  // 30 rows: 32 after smoothing, under 40
    const FrameRecord& r = t.feed({box});
    EXPECT_EQ(r.kind, FrameKind::Sparse);
    EXPECT_EQ(r.score, 0.0f);
}

// Fresh noise changes nearly every row, so the shift search runs, but no shift lines the rows up.
TEST(RowAnalysis, NewPictureIsSearchedWithALowScore) {
    Tracker t;
    const Rect box{320, 180, 1600, 900};
    t.canvas.noise(box, 1);
    t.feed({box});
    t.canvas.noise(box, 2);
    const FrameRecord& r = t.feed({box});
    EXPECT_EQ(r.kind, FrameKind::Searched);
    EXPECT_LT(r.score, 0.2f);
}

// Six rows is three half-rows for the coarse search. The fine search then tries shifts of 4 to 8
// rows, and 6 matches every changed row.
TEST(RowAnalysis, ContentMovedUpBySixRowsIsExplainedByTheShift) {
    Tracker t;
    const Rect box{320, 180, 1600, 900};
    t.canvas.texture(box, 0);
    t.feed({box});
    t.canvas.texture(box, 6);
    const FrameRecord& r = t.feed({box});
    EXPECT_EQ(r.kind, FrameKind::Searched);
    EXPECT_FLOAT_EQ(r.score, 1.0f);
}

TEST(RowAnalysis, BoxBeyondTheLumaBufferIsUncheckedWithoutReadingIt) {
    DetectorState s{at_ms(0)};
    LumaCanvas canvas{1920, 1080};
    media::LumaView short_view = canvas.view();
    // Row 899 starts at byte 899 x 1920, past the 960000 bytes kept, so the usable check fails
    // before any strip is read.
    short_view.data = short_view.data.first(1920 * 500);  // the box reaches row 899
    const std::vector<Rect> dirty = {{320, 180, 1600, 900}};
    track_changes(s, at_ms(10), media::FrameChanges{dirty, {}, {1920, 1080}, 1, false}, short_view);
    EXPECT_EQ(s.newest().kind, FrameKind::Unchecked);
    EXPECT_TRUE(s.candidate.empty());
    // Wider than the plane: unusable too.
    const std::vector<Rect> wide = {{1600, 180, 1930, 900}};
    // The right edge, 1930, is past the plane width of 1920.
    track_changes(s, at_ms(20), media::FrameChanges{wide, {}, {1920, 1080}, 1, false}, canvas.view());
    EXPECT_TRUE(s.candidate.empty());
}

// A 64-byte pad puts rows 1984 bytes apart, and identical frames must still compare Unchanged.
TEST(RowAnalysis, PaddedStrideIsHonoured) {
    DetectorState s{at_ms(0)};
    LumaCanvas canvas{1920, 1080, 64};
    const Rect box{320, 180, 1600, 900};
    canvas.noise(box, 1);
    const std::vector<Rect> dirty = {box};
    track_changes(s, at_ms(10), media::FrameChanges{dirty, {}, {1920, 1080}, 1, false}, canvas.view());
    track_changes(s, at_ms(20), media::FrameChanges{dirty, {}, {1920, 1080}, 1, false}, canvas.view());
    EXPECT_EQ(s.newest().kind, FrameKind::Unchanged);
}

// An update with no changes and no luma still writes a record with its own time, but with an empty
// box and no frames, and it leaves the candidate for later frames.
TEST(ChangeTracking, UpdateWithoutChangesKeepsTheCandidate) {
    Tracker t;
    const Rect box{320, 180, 1600, 900};
    t.feed({box}, true, {1920, 1080}, 3);
    track_changes(t.state, at_ms(500), std::nullopt, std::nullopt);
    const FrameRecord& r = t.state.newest();
    EXPECT_EQ(r.kind, FrameKind::Unchecked);
    EXPECT_TRUE(r.change_box.empty());
    EXPECT_EQ(r.accumulated_frames, 0u);
    EXPECT_EQ(r.time, at_ms(500));
    EXPECT_EQ(t.state.candidate, box);
}

// Even without luma, the first frame sets the capture size and the first capture time, and fills
// slot 0.
TEST(ChangeTracking, FirstFrameCountsAsSizeChangeAndIsAnalysed) {
    Tracker t;
    t.feed({{0, 0, 10, 10}}, false);
    EXPECT_EQ(t.state.capture_size, (media::Size{1920, 1080}));
    EXPECT_EQ(t.state.history_next, 1u);
    EXPECT_EQ(t.state.first_capture, at_ms(33));
}

// 130 records fill 128 slots, so history_next wraps to 2, and the newest record is the 130th, at
// 4290 ms.
TEST(ChangeTracking, HistoryIsARingOf128) {
    Tracker t;
    for (int i = 0; i < 130; ++i) t.feed({{0, 0, 10, 10}}, false);
    EXPECT_EQ(t.state.history_next, 2u);
    EXPECT_EQ(t.state.newest().time, at_ms(130 * 33));
}

}  // namespace
}  // namespace capture
