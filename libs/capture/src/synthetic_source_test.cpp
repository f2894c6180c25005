/*
 * Exercises the synthetic source on a simulated clock, so every wait and period is exact and
 * repeatable. The tests check size validation, the first full frame, pacing against timeouts, and
 * each scenario's change reporting. Several tests recompute the expected pixels from the same hash
 * and bit layout, independently of the drawing code, and compare them pixel by pixel.
 */
#include "capture/synthetic_source.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>

#include "base-testing/simulated_clock.h"

namespace capture {
namespace {

using media::Rect;
using namespace std::chrono_literals;

// Reads one BGRA word, assuming rows are packed at `width`*4 bytes, the stride the source uses.
uint32_t pixel(const SyntheticSource& s, uint32_t x, uint32_t y, uint32_t width) {
    uint32_t v;
    std::memcpy(&v, s.pixels().data() + (size_t{y} * width + x) * 4, 4);
    return v;
}

SyntheticSource make(Scenario scenario, uint32_t w, uint32_t h, base::SimulatedClock& clock) {
    auto s = SyntheticSource::create(scenario, w, h, clock);
    EXPECT_TRUE(s.has_value());
    return std::move(*s);
}

TEST(SyntheticSource, RefusesBadSizes) {
    struct Case {
        uint32_t w, h;
        const char* text;
    };
    // Each bad size is checked against the first failing rule: 41 and 97 fail evenness before any
    // size minimum, while 38 and 94 are even but below 40 or 96.
    const Case cases[] = {
        {0, 100, "invalid capture configuration: width and height must be positive and even"},
        {41, 100, "invalid capture configuration: width and height must be positive and even"},
        {40, 97, "invalid capture configuration: width and height must be positive and even"},
        {38, 100, "invalid capture configuration: synthetic frame too small"},
        {40, 94, "invalid capture configuration: synthetic frame too small"},
    };
    for (const auto& c : cases) {
        const auto s = SyntheticSource::create(Scenario::Static, c.w, c.h);
        ASSERT_FALSE(s.has_value());
        EXPECT_EQ(to_string(s.error()), c.text);
    }
    // The smallest accepted picture: 96/16 gives band 6, and width/20 = 2 is raised to the minimum
    // margin of 10.
    const auto ok = SyntheticSource::create(Scenario::Static, 40, 96);
    ASSERT_TRUE(ok.has_value());
    EXPECT_EQ(ok->band_height(), 6u);
    EXPECT_EQ(ok->margin(), 10u);
}

TEST(SyntheticSource, DescribesItself) {
    EXPECT_EQ(SyntheticSource::create(Scenario::Typing, 1920, 1080)->describe(), "synthetic typing (1920x1080)");
    EXPECT_EQ(SyntheticSource::create(Scenario::Mixed, 2880, 1800)->describe(), "synthetic mixed (2880x1800)");
    EXPECT_EQ(fmt::format("{}", Scenario::Scroll), "scroll");
    // Numeric values follow the declaration order, with 0 as static and 3 as video.
    EXPECT_EQ(fmt::format("{}", Scenario(0)), "static");
    EXPECT_EQ(fmt::format("{}", Scenario(3)), "video");
}

TEST(SyntheticSource, FirstFrameIsImmediateAndWhole) {
    // Every scenario, Static included, must return its first frame without consuming clock time
    // and with the whole picture dirty.
    for (Scenario sc : {Scenario::Static, Scenario::Scroll, Scenario::Typing, Scenario::Video, Scenario::Mixed}) {
        base::SimulatedClock clock;
        const base::Instant start = clock.now();
        auto s = make(sc, 320, 240, clock);
        const auto frame = s.next_frame(1s);
        ASSERT_TRUE(frame.has_value() && frame->has_value());
        EXPECT_EQ(clock.now() - start, base::Duration{});
        const auto& f = **frame;
        EXPECT_EQ(f.dirty.size(), 1u);
        EXPECT_EQ(f.dirty[0], (Rect{0, 0, 320, 240}));
        // A 320-pixel row packs to 1280 bytes, with no padding.
        EXPECT_EQ(f.stride, 1280u);
        EXPECT_EQ(f.data.size(), 320u * 240 * 4);
        EXPECT_FALSE(f.scale.has_value());
        const auto ch = s.changes();
        ASSERT_EQ(ch.dirty.size(), 1u);
        EXPECT_EQ(ch.dirty[0], (Rect{0, 0, 320, 240}));
        EXPECT_TRUE(ch.moved.empty());
        EXPECT_EQ(ch.accumulated_frames, 1u);
        EXPECT_FALSE(ch.protected_content);
        EXPECT_EQ(ch.size, (media::Size{320, 240}));
        EXPECT_EQ(s.reopens(), 0u);
    }
}

TEST(SyntheticSource, StaticWaitsTheTimeoutAndGivesNothing) {
    base::SimulatedClock clock;
    const base::Instant start = clock.now();
    auto s = make(Scenario::Static, 64, 96, clock);
    ASSERT_TRUE(s.next_frame(0s)->has_value());
    // Static sleeps exactly the timeout; a zero timeout afterwards must not move the clock at all.
    EXPECT_FALSE(s.next_frame(50ms)->has_value());
    EXPECT_EQ(clock.now() - start, base::Duration(50ms));
    EXPECT_FALSE(s.next_frame(0s)->has_value());
    EXPECT_EQ(clock.now() - start, base::Duration(50ms));
}

TEST(SyntheticSource, BandAndTextPattern) {
    base::SimulatedClock clock;
    auto s = make(Scenario::Static, 400, 320, clock);
    const uint32_t band = s.band_height();
    // 320/16 = 20 is already even; the margin is 400/20 = 20.
    EXPECT_EQ(band, 20u);
    EXPECT_EQ(pixel(s, 0, 0, 400), SyntheticSource::kBand);
    EXPECT_EQ(pixel(s, 399, band - 1, 400), SyntheticSource::kBand);
    // Text row n at picture row band + n: rows 0-5 of a line are paper, and so
    // is every column of a blank line or a space.
    const uint32_t margin = s.margin();
    // 300 rows is the whole text area, 320 minus the band of 20.
    for (uint32_t n = 0; n < 300; ++n) {
        const uint32_t line = n / 24, r = n % 24;
        const uint32_t v = mix((line * 0x9E3779B1u) ^ 0x8FA2222Bu);
        const uint32_t t = 400 - 2 * margin;
        const uint32_t count = t / 10 - ((v >> 8) % (t / 30 + 1));
        for (uint32_t x = 0; x < 400; ++x) {
            uint32_t want = SyntheticSource::kPaper;
            if (v % 7 != 0 && r >= 6 && r <= 17 && x >= margin && x < margin + 10 * count) {
                const uint32_t k = (x - margin) / 10, col = (x - margin) % 10;
                const uint32_t g = mix((line * 0x9E3779B1u) ^ 0xAB6CBFB6u ^ (k * 0x85EBCA77u));
                if (g % 6 != 0 && col >= 1 && col <= 7) {
                    const uint32_t pair = (r - 6) / 2;
                    // Explicit bit table for pair and block, written out rather than computed, to
                    // cross-check `glyph_ink`: pair 0 starts at bit 0, and the remaining cells
                    // count down from 31.
                    const uint32_t bits[6][4] = {{0, 31, 30, 29},   {28, 27, 26, 25}, {24, 23, 22, 21},
                                                 {20, 19, 18, 17}, {16, 15, 14, 13}, {12, 11, 10, 9}};
                    const uint32_t block = col == 7 ? 3 : (col - 1) / 2;
                    if ((g >> bits[pair][block]) & 1) want = SyntheticSource::kInk;
                }
            }
            ASSERT_EQ(pixel(s, x, band + n, 400), want) << x << "," << n;
        }
    }
}

TEST(SyntheticSource, ScrollMovesFourRowsPerPeriod) {
    base::SimulatedClock clock;
    // At 200x240 the band is 14 (240/16 = 15, rounded down to even).
    auto s = make(Scenario::Scroll, 200, 240, clock);
    const uint32_t band = s.band_height();
    ASSERT_TRUE(s.next_frame(0s)->has_value());
    const std::vector<uint8_t> before(s.pixels().begin(), s.pixels().end());
    // Nothing due yet with a zero timeout.
    EXPECT_FALSE(s.next_frame(0s)->has_value());
    // Two scroll periods make frame 2 due, which scrolls 8 rows and reports two accumulated
    // frames.
    clock.advance(std::chrono::nanoseconds(2 * 16'667'000));
    const auto frame = s.next_frame(0s);
    ASSERT_TRUE(frame->has_value());
    const auto ch = s.changes();
    EXPECT_EQ(ch.accumulated_frames, 2u);
    ASSERT_EQ((*frame)->dirty.size(), 1u);
    // The frame's own dirty list covers the whole text area, while `changes()` splits it into
    // moved rows and the new strip.
    EXPECT_EQ((*frame)->dirty[0], (Rect{0, band, 200, 240}));
    ASSERT_EQ(ch.moved.size(), 1u);
    EXPECT_EQ(ch.moved[0], (Rect{0, band, 200, 232}));
    ASSERT_EQ(ch.dirty.size(), 1u);
    EXPECT_EQ(ch.dirty[0], (Rect{0, 232, 200, 240}));
    // The picture moved up by 8 rows; the new rows continue the text.
    for (uint32_t y = band; y < 232; ++y)
        ASSERT_EQ(0, std::memcmp(s.pixels().data() + size_t{y} * 800, before.data() + size_t{y + 8} * 800, 800));
    base::SimulatedClock tall_clock;
    // A 248-row picture has the same band (15 rounded to 14) and margin, so its text row n sits on
    // the same picture row. Its rows 240..247 are text rows 226..233, exactly what the scrolled
    // source drew at 232..239.
    auto tall = make(Scenario::Static, 200, 248, tall_clock);
    for (uint32_t y = 232; y < 240; ++y)
        ASSERT_EQ(0, std::memcmp(s.pixels().data() + size_t{y} * 800, tall.pixels().data() + size_t{y + 8} * 800, 800));
}

TEST(SyntheticSource, LongScrollPauseRedrawsTheWholeTextArea) {
    base::SimulatedClock clock;
    auto s = make(Scenario::Scroll, 200, 240, clock);
    ASSERT_TRUE(s.next_frame(0s)->has_value());
    // Ten seconds is about 600 scroll periods, far more than the 226-row text area, so everything
    // is redrawn and nothing counts as moved.
    clock.advance(10s);
    ASSERT_TRUE(s.next_frame(0s)->has_value());
    const auto ch = s.changes();
    EXPECT_TRUE(ch.moved.empty());
    ASSERT_EQ(ch.dirty.size(), 1u);
    EXPECT_EQ(ch.dirty[0], (Rect{0, s.band_height(), 200, 240}));
}

TEST(SyntheticSource, NextFrameWaitsForTheNextPeriodWithinTheTimeout) {
    base::SimulatedClock clock;
    const base::Instant start = clock.now();
    auto s = make(Scenario::Typing, 200, 240, clock);
    ASSERT_TRUE(s.next_frame(0s)->has_value());
    // The first typing period ends at 100 ms, beyond the 50 ms timeout, so this call waits 50 ms
    // and returns nothing.
    EXPECT_FALSE(s.next_frame(50ms)->has_value());
    EXPECT_EQ(clock.now() - start, base::Duration(50ms));
    // From 50 ms, the 80 ms timeout reaches past 100 ms, so the call sleeps only until 100 ms and
    // draws frame 1.
    const auto f = s.next_frame(80ms);
    ASSERT_TRUE(f->has_value());
    EXPECT_EQ(clock.now() - start, base::Duration(100ms));
    EXPECT_EQ(s.last_frame(), 1u);
    EXPECT_EQ(s.changes().accumulated_frames, 1u);
}

TEST(SyntheticSource, TypingTypesOneGlyphPerPeriodAndCapsItsList) {
    base::SimulatedClock clock;
    auto s = make(Scenario::Typing, 400, 240, clock);
    ASSERT_TRUE(s.next_frame(0s)->has_value());
    const uint32_t x0 = s.cursor_x(), y0 = s.cursor_y();
    // One second is 10 typing periods, so ten glyphs go into consecutive cells, each with its own
    // dirty rectangle.
    clock.advance(1s);
    ASSERT_TRUE(s.next_frame(0s)->has_value());
    auto ch = s.changes();
    EXPECT_EQ(ch.accumulated_frames, 10u);
    ASSERT_EQ(ch.dirty.size(), 10u);
    for (uint32_t i = 0; i < 10; ++i) EXPECT_EQ(ch.dirty[i], (Rect{x0 + 10 * i, y0, x0 + 10 * i + 10, y0 + 24}));
    // The cell holds glyph mix(...) of frame 10.
    const uint32_t h = mix((x0 * 0x85EBCA77u) ^ (y0 * 0xC2B2AE3Du) ^ (10u * 0x9E3779B1u));
    // Row 6 and column 1 map to pair 0, block 0, which is bit 0 of the glyph hash.
    EXPECT_EQ(pixel(s, x0 + 1, y0 + 6, 400), (h & 1) ? SyntheticSource::kInk : SyntheticSource::kPaper);
    // Column 0 of a cell is never inked.
    EXPECT_EQ(pixel(s, x0, y0 + 10, 400), SyntheticSource::kPaper);

    // Twenty more glyphs start at x0+100. The list keeps 15 single cells, and the 16th entry grows
    // from the cell at x0+250 to x0+300 as the last five are folded into it.
    clock.advance(2s);
    ASSERT_TRUE(s.next_frame(0s)->has_value());
    ch = s.changes();
    ASSERT_EQ(ch.dirty.size(), 16u);
    EXPECT_EQ(ch.dirty[15], (Rect{x0 + 250, y0, x0 + 300, y0 + 24}));
}

TEST(SyntheticSource, TypingWrapsAtTheMarginAndBackBelowTheBand) {
    base::SimulatedClock clock;
    // A margin of 10 is the minimum (100/20 is only 5), the band is 96/16 = 6, and typing starts
    // at 6+24 = 30.
    auto s = make(Scenario::Typing, 100, 96, clock);  // margin 10, band 6
    ASSERT_TRUE(s.next_frame(0s)->has_value());
    EXPECT_EQ(s.cursor_y(), 30u);
    // A line holds cells at 10..80; after 80, 80 + 20 > 100 - 10.
    for (int i = 0; i < 8; ++i) {
        clock.advance(100ms);
        ASSERT_TRUE(s.next_frame(0s)->has_value());
    }
    EXPECT_EQ(s.cursor_x(), 10u);
    EXPECT_EQ(s.cursor_y(), 54u);
    for (int i = 0; i < 8; ++i) {
        clock.advance(100ms);
        ASSERT_TRUE(s.next_frame(0s)->has_value());
    }
    // 78 + 24 > 96: back to the first line below the band.
    EXPECT_EQ(s.cursor_x(), 10u);
    EXPECT_EQ(s.cursor_y(), 30u);
}

TEST(SyntheticSource, VideoSlidesTheTexture) {
    base::SimulatedClock clock;
    // At 1100 wide the area spans the 512-texel tile more than twice, so the wrap-around copy loop
    // runs.
    auto s = make(Scenario::Video, 1100, 600, clock);
    ASSERT_TRUE(s.next_frame(0s)->has_value());
    // Seven video periods make frame 7 due, which shifts the texture by 35 columns and 21 rows.
    clock.advance(std::chrono::nanoseconds(33'333'333 * 7));
    ASSERT_TRUE(s.next_frame(0s)->has_value());
    EXPECT_EQ(s.last_frame(), 7u);
    const auto ch = s.changes();
    ASSERT_EQ(ch.dirty.size(), 1u);
    EXPECT_EQ(ch.dirty[0], (Rect{0, 0, 1100, 600}));
    const auto tex = s.texture();
    for (uint32_t y = 0; y < 600; y += 7)
        for (uint32_t x = 0; x < 1100; ++x) {
            const uint32_t tx = (x + 35) % 512, ty = (y + 21) % 512;
            ASSERT_EQ(0, std::memcmp(s.pixels().data() + (size_t{y} * 1100 + x) * 4,
                                     tex.data() + (size_t{ty} * 512 + tx) * 4, 4))
                << x << "," << y;
        }
    // A texel from the formula.
    const float k = 0.012271846644580364f, u = 3 * k, v = 5 * k;
    const float sg = std::sin(6.0f * v) * std::cos(5.0f * u), g = sg * sg * sg;
    const int n = int(mix((5u * 0x9E3779B1u) ^ (3u * 0x85EBCA77u) ^ 0xEA02D40Du) & 31u) - 16;
    const float red = 130.0f + 45.0f * std::cos(2.0f * v - u) - 30.0f * g + float(n);
    EXPECT_EQ(tex[(3 * 512 + 5) * 4 + 2], uint8_t(std::clamp(red, 0.0f, 255.0f)));
    EXPECT_EQ(tex[(3 * 512 + 5) * 4 + 3], 255);
}

TEST(SyntheticSource, MixedVideoArea) {
    base::SimulatedClock clock;
    auto s = make(Scenario::Mixed, 2880, 1800, clock);
    EXPECT_EQ(s.band_height(), 112u);
    // This is the geometry traced in the constructor: band 112, area 1440x900 at 1080,506.
    EXPECT_EQ(s.video_area(), (Rect{1080, 506, 2520, 1406}));
    ASSERT_TRUE(s.next_frame(0s)->has_value());
    clock.advance(40ms);
    ASSERT_TRUE(s.next_frame(0s)->has_value());
    const auto ch = s.changes();
    ASSERT_EQ(ch.dirty.size(), 1u);
    // In Mixed, only the video area is reported dirty; the surrounding text is untouched.
    EXPECT_EQ(ch.dirty[0], (Rect{1080, 506, 2520, 1406}));
    // The column just left of the area still shows the text layer's paper.
    EXPECT_EQ(pixel(s, 1079, 506, 2880), SyntheticSource::kPaper);
}

}  // namespace
}  // namespace capture
