/*
 * Generates a deterministic BGRA test picture for five scenarios and advances it by clock time so
 * a capture consumer can be driven without a real screen. The constructor paints a band across the
 * top, hashed text rows below it and, for Video and Mixed, a tiled texture over the video area.
 * `next_frame` paces output by the scenario's period, and `draw_frame` applies the elapsed periods
 * by scrolling, typing glyphs or sliding the texture. Each call first clears the dirty, moved and
 * changed-strip lists, so `changes()` and the returned frame only describe the latest step.
 */
#include "capture/synthetic_source.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

#include "base/enum_names.h"
#include "base/invariant.h"

namespace capture {

using media::Rect;

namespace {

constexpr uint32_t kGlyphWidth = 10;
constexpr uint32_t kGlyphHeight = 24;
// Fixed pacing for Scroll and Typing; every other scenario derives its period from `video_fps_` in
// `period()`.
constexpr base::Duration kScrollPeriod = std::chrono::nanoseconds(16'667'000);
constexpr base::Duration kTypingPeriod = std::chrono::nanoseconds(100'000'000);

// Whether glyph `h` inks column `col` (0..9) in glyph row `row` (0..23).
bool glyph_ink(uint32_t h, uint32_t row, uint32_t col) {
    // A glyph inks only rows 6..17 and columns 1..7, so each 10x24 cell keeps blank space around
    // it. The 12 inked rows form 6 pairs and the columns form 4 blocks (1-2, 3-4, 5-6, 7), which
    // gives 24 cells, each tied to one bit of `h`. For example, row 9 and column 4 give pair 1 and
    // block 1, so bit 32-4-1 = 27 is read.
    if (row < 6 || row > 17 || col == 0 || col >= 8) return false;
    const uint32_t pair = (row - 6) / 2;
    const uint32_t block = col == 7 ? 3 : (col - 1) / 2;
    // Pair 0 reads bit 0 for block 0 and bits 31..29 for blocks 1..3; later pairs step down by 4,
    // ending at bits 12..9 for pair 5.
    const uint32_t first = pair == 0 ? 0 : 32 - 4 * pair;
    const uint32_t bit = block == 0 ? first : 32 - 4 * pair - block;
    return (h >> bit) & 1u;
}

}  // namespace

constexpr auto kScenarioNames = base::enum_names<Scenario>(
    {
        {Scenario::Static, "static"},
        {Scenario::Scroll, "scroll"},
        {Scenario::Typing, "typing"},
        {Scenario::Video, "video"},
        {Scenario::Mixed, "mixed"},
    },
    "static");

std::string_view display_name(Scenario scenario) {
    return kScenarioNames.name(scenario);
}

// Cheap xor-shift-multiply scrambler. Every pseudo-random choice here (blank lines, line lengths,
// glyphs, texture noise) goes through it, so the picture depends only on the inputs and never on a
// random seed.
uint32_t mix(uint32_t x) {
    x ^= x >> 15;
    x *= 0x2C1B3C6Du;
    x ^= x >> 12;
    return x;
}

// The evenness test runs before the size minimum, so 41x100 reports the evenness message rather
// than "too small".
std::expected<SyntheticSource, CaptureError> SyntheticSource::create(Scenario scenario, uint32_t width,
                                                                     uint32_t height, base::Clock& clock) {
    if (width == 0 || height == 0 || width % 2 != 0 || height % 2 != 0)
        return std::unexpected(CaptureError::invalid_config("width and height must be positive and even"));
    if (width < 40 || height < 96) return std::unexpected(CaptureError::invalid_config("synthetic frame too small"));
    return SyntheticSource(scenario, width, height, clock);
}

// Drawing order matters: the texture must exist before `draw_video_frame`, and the video frame is
// painted after the text so it covers the text inside `video_area_`.
SyntheticSource::SyntheticSource(Scenario scenario, uint32_t width, uint32_t height, base::Clock& clock)
    : clock_(&clock), width_(width), height_(height), stride_(width * 4), scenario_(scenario) {
    pixels_.assign(size_t{stride_} * height, 0);
    // Band height is a sixteenth of the height, rounded down to even: 240 gives 15 and then 14,
    // and 96 gives 6.
    band_height_ = (height / 16) & ~1u;
    margin_ = std::max(width / 20, 10u);
    cursor_x_ = margin_;
    // Typing starts one glyph line below the top of the text area, so the first text line under
    // the band is never typed over.
    cursor_y_ = band_height_ + kGlyphHeight;
    dirty_.reserve(kMaxDirty);
    moved_.reserve(1);
    changed_strip_.reserve(1);

    if (scenario == Scenario::Video) {
        video_area_ = Rect{0, 0, width, height};
    } else if (scenario == Scenario::Mixed) {
        // Mixed places a half-width, even-height area slightly left of centre and vertically
        // centred in the text area. For 2880x1800: aw=1440, ah=900, left=2*(4320>>3)=1080,
        // band=112, top=112+(1800-112-900)/2=506, which gives the Rect 1080,506,2520,1406.
        const uint32_t aw = (width / 2) & ~1u;
        const uint32_t ah = 2 * (height / 4);
        const uint32_t left = 2 * ((3 * (width - aw)) >> 3);
        const uint32_t top = (band_height_ + (height - band_height_ - ah) / 2) & ~1u;
        video_area_ = Rect{left, top, left + aw, top + ah};
    }
    if (scenario == Scenario::Video || scenario == Scenario::Mixed) make_texture();

    for (uint32_t y = 0; y < band_height_; ++y) std::fill_n(row(y), width_, kBand);
    for (uint32_t y = band_height_; y < height_; ++y) draw_text_row(y - band_height_, y);
    if (scenario == Scenario::Video || scenario == Scenario::Mixed) draw_video_frame(0);
}

uint32_t* SyntheticSource::row(uint32_t y) {
    // `pixels_` is a byte buffer of `stride_` bytes per row; each row is addressed as 32-bit BGRA
    // words.
    base::ensure(y < height_, "synthetic row outside the picture");
    return reinterpret_cast<uint32_t*>(pixels_.data() + size_t{y} * stride_);
}

void SyntheticSource::draw_glyph_row(uint32_t glyph, uint32_t glyph_row, uint32_t x, uint32_t y) {
    base::ensure(x + kGlyphWidth <= width_, "glyph outside the picture");
    uint32_t* out = row(y) + x;
    // All 10 columns are written, paper or ink, so a glyph fully replaces whatever was in its
    // cell.
    for (uint32_t col = 0; col < kGlyphWidth; ++col) out[col] = glyph_ink(glyph, glyph_row, col) ? kInk : kPaper;
}

// `n` is the text row counted from the first text row ever drawn, not the picture row. The content
// therefore depends only on `n`, and rows drawn later by `scroll` continue the same text.
void SyntheticSource::draw_text_row(uint32_t n, uint32_t y) {
    uint32_t* out = row(y);
    std::fill_n(out, width_, kPaper);
    const uint32_t line = n / kGlyphHeight;
    const uint32_t r = n % kGlyphHeight;
    // One hash per glyph line (24 text rows). When it is a multiple of 7, the whole line stays
    // blank paper.
    const uint32_t v = mix((line * 0x9E3779B1u) ^ 0x8FA2222Bu);
    if (v % 7 == 0) return;
    const uint32_t text_width = width_ - 2 * margin_;
    // Line length in cells is the full text width minus a hashed amount of up to a third of it.
    // For a width of 400 with a margin of 20, the text width is 360 and the count is 36 minus
    // 0..12.
    const uint32_t count = text_width / 10 - ((v >> 8) % (text_width / 30 + 1));
    // Rows outside 6..17 of a line are never inked, so after the paper fill they need no glyph
    // work.
    if (count == 0 || r < 6 || r > 17) return;
    for (uint32_t k = 0; k < count; ++k) {
        const uint32_t g = mix((line * 0x9E3779B1u) ^ 0xAB6CBFB6u ^ (k * 0x85EBCA77u));
        // A glyph hash that is a multiple of 6 leaves its cell as paper, like a space between
        // words.
        if (g % 6 == 0) continue;
        draw_glyph_row(g, r, margin_ + kGlyphWidth * k, y);
    }
}

// The glyph hash mixes the cursor cell with the frame number `a`. `draw_frame` passes the same `a`
// for every glyph of one catch-up batch, so only the position varies within a batch.
void SyntheticSource::type_glyph(uint64_t a) {
    const uint32_t h = mix((cursor_x_ * 0x85EBCA77u) ^ (cursor_y_ * 0xC2B2AE3Du) ^ (uint32_t(a) * 0x9E3779B1u));
    for (uint32_t r = 0; r < kGlyphHeight; ++r) draw_glyph_row(h, r, cursor_x_, cursor_y_ + r);
    add_rect(dirty_, Rect{cursor_x_, cursor_y_, cursor_x_ + kGlyphWidth, cursor_y_ + kGlyphHeight});
    // Wraps when the next cell would not end before the right margin. At width 100 with margin 10,
    // cells sit at 10..80; after 80, 80+20 > 90, so the cursor returns to x=10.
    if (cursor_x_ + 2 * kGlyphWidth > width_ - margin_) {
        cursor_x_ = margin_;
        cursor_y_ += kGlyphHeight;
    } else {
        cursor_x_ += kGlyphWidth;
    }
    // When a whole glyph no longer fits, typing restarts at the first typed line: at height 96 the
    // lines are 30, 54 and 78, and 78+24 > 96 sends it back to 30.
    if (cursor_y_ + kGlyphHeight > height_) cursor_y_ = band_height_ + kGlyphHeight;
}

// Builds a square BGRA tile indexed [row i][column x]; `u` follows the row and `v` the column.
// Alpha is always opaque.
void SyntheticSource::make_texture() {
    constexpr float k = 0.012271846644580364f;
    texture_.resize(size_t{kTextureSize} * kTextureSize * 4);
    auto to_byte = [](float value) { return static_cast<uint8_t>(std::clamp(value, 0.0f, 255.0f)); };
    for (uint32_t i = 0; i < kTextureSize; ++i) {
        const float u = float(i) * k;
        for (uint32_t x = 0; x < kTextureSize; ++x) {
            const float v = float(x) * k;
            const float s = std::sin(6.0f * v) * std::cos(5.0f * u);
            const float g = s * s * s;
            const uint32_t h = (x * 0x9E3779B1u) ^ (i * 0x85EBCA77u) ^ 0xEA02D40Du;
            // Per-texel noise in -16..15 is added to all three channels. `to_byte` clamps, so
            // out-of-range sums saturate at 0 or 255 instead of wrapping.
            const float n = float(int32_t(mix(h) & 31u) - 16);
            const float blue = 110.0f + 40.0f * (std::sin(v + 0.7f * std::sin(2.0f * u)) + std::cos(2.0f * u + 1.3f)) +
                               50.0f * g + n;
            const float green = 120.0f + 35.0f * std::sin(3.0f * u) + 40.0f * g + 5.0f * std::sin(32.0f * v + 24.0f * u) + n;
            const float red = 130.0f + 45.0f * std::cos(2.0f * v - u) - 30.0f * g + n;
            uint8_t* px = &texture_[(size_t{i} * kTextureSize + x) * 4];
            px[0] = to_byte(blue);
            px[1] = to_byte(green);
            px[2] = to_byte(red);
            px[3] = 255;
        }
    }
}

void SyntheticSource::draw_video_frame(uint64_t a) {
    // The texture slides 5 texels across and 3 down per frame number, wrapping at the texture
    // size; frame 7 gives offsets 35 and 21.
    const uint32_t shift_x = uint32_t((5 * (a % kTextureSize)) % kTextureSize);
    const uint32_t shift_y = uint32_t((3 * (a % kTextureSize)) % kTextureSize);
    const uint32_t area_width = video_area_.width();
    for (uint32_t y = 0; y < video_area_.height(); ++y) {
        const uint32_t tex_row = (y + shift_y) % kTextureSize;
        const uint8_t* tex = &texture_[size_t{tex_row} * kTextureSize * 4];
        uint8_t* out = reinterpret_cast<uint8_t*>(row(video_area_.top + y) + video_area_.left);
        // Each area row copies the texture row from `shift_x` to its end, then whole texture rows
        // until the area is full. Areas wider than the texture therefore repeat it horizontally.
        uint32_t done = std::min(kTextureSize - shift_x, area_width);
        std::memcpy(out, tex + size_t{shift_x} * 4, size_t{done} * 4);
        while (done < area_width) {
            const uint32_t run = std::min(kTextureSize, area_width - done);
            std::memcpy(out + size_t{done} * 4, tex, size_t{run} * 4);
            done += run;
        }
    }
}

// Scrolls the text area up 4 rows per elapsed period, capped at the text area's height. The band
// is never moved.
void SyntheticSource::scroll(uint64_t periods) {
    const uint64_t text_rows = height_ - band_height_;
    // Guards the multiplication: without it, a huge period count would wrap and produce a small
    // scroll.
    const uint64_t wanted = periods > UINT64_MAX / 4 ? UINT64_MAX : periods * 4;
    const uint32_t s = uint32_t(std::min(wanted, text_rows));
    const size_t keep_rows = size_t(text_rows - s);
    // `memmove` is needed because source and destination overlap. When the scroll covers the whole
    // text area, nothing is kept and every row is redrawn.
    if (keep_rows > 0)
        std::memmove(pixels_.data() + size_t{band_height_} * stride_,
                     pixels_.data() + (size_t{band_height_} + s) * stride_, keep_rows * stride_);
    scrolled_rows_ += s;
    // Newly exposed rows get text row numbers past the old bottom, so the text continues
    // seamlessly. For example, with height 240, band 14 and s=8, rows 232..239 draw text rows
    // `scrolled_rows_`+218..225.
    for (uint32_t y = height_ - s; y < height_; ++y) draw_text_row(scrolled_rows_ + (y - band_height_), y);
    add_rect(dirty_, Rect{0, band_height_, width_, height_});
    // `moved_` names where the shifted rows landed; it stays empty when the whole text area was
    // replaced.
    if (height_ - s > band_height_) moved_.push_back(Rect{0, band_height_, width_, height_ - s});
    // `changed_strip_` holds only the redrawn rows. When non-empty, `changes()` reports this strip
    // as dirty instead of the whole text area.
    changed_strip_.push_back(Rect{0, height_ - s, width_, height_});
}

void SyntheticSource::draw_frame(uint64_t a) {
    // `periods` is how many frame slots passed since the last drawn frame. It saturates into
    // `accumulated_`, which `changes()` reports.
    const uint64_t periods = a - last_frame_;
    last_frame_ = a;
    accumulated_ = uint32_t(std::min<uint64_t>(periods, UINT32_MAX));
    switch (scenario_) {
        case Scenario::Static: break;
        case Scenario::Scroll: scroll(periods); break;
        case Scenario::Typing:
            // One glyph is typed per elapsed period, so a long pause produces a burst of glyphs in
            // a single frame.
            for (uint64_t i = 0; i < periods; ++i) type_glyph(a);
            break;
        case Scenario::Video:
        case Scenario::Mixed:
            // Video draws a single frame at the target position however many periods passed;
            // skipped frames are not replayed.
            draw_video_frame(a);
            add_rect(dirty_, video_area_);
            break;
    }
}

// Keeps at most `kMaxDirty` rectangles: once the list is full, each further rectangle is folded
// into the last entry's bounding box.
void SyntheticSource::add_rect(std::vector<Rect>& list, Rect r) {
    if (list.size() < kMaxDirty) {
        list.push_back(r);
        return;
    }
    list.back() = media::bounding_union(list.back(), r);
}

base::Duration SyntheticSource::period() const {
    switch (scenario_) {
        case Scenario::Scroll: return kScrollPeriod;
        case Scenario::Typing: return kTypingPeriod;
        default: return std::chrono::nanoseconds(1'000'000'000 / video_fps_);
    }
}

// The frame carries no scale and reports `dirty_`, which is the whole text area after a scroll
// rather than the changed strip.
media::BgraFrame SyntheticSource::frame(base::Instant at) const {
    return media::BgraFrame{std::nullopt, at, pixels_, dirty_, width_, height_, stride_};
}

NextFrame SyntheticSource::next_frame(base::Duration timeout) {
    // Lists are cleared on every call, including calls that return no frame, so `changes()` never
    // reports an older step.
    dirty_.clear();
    moved_.clear();
    changed_strip_.clear();
    const base::Instant now = clock_->now();
    // The first call returns at once with the whole picture dirty and starts the period clock; all
    // later frame numbers count from `start_`.
    if (!started_) {
        started_ = true;
        accumulated_ = 1;
        start_ = now;
        dirty_.push_back(Rect{0, 0, width_, height_});
        return frame(now);
    }
    if (scenario_ == Scenario::Static) {
        // Static never changes after the first frame, so it just waits the full timeout and
        // returns an empty result.
        clock_->sleep_until(now + timeout);
        return std::nullopt;
    }
    const base::Duration p = period();
    // Counts whole periods since start. If the caller fell behind, the source jumps straight to
    // the latest due frame and merges the missed ones into it.
    const uint64_t due = now > start_ ? uint64_t((now - start_) / p) : 0;
    if (due > last_frame_) {
        draw_frame(due);
        return frame(clock_->now());
    }
    // Frame k is due at start + k periods. If that deadline is past the timeout, the call waits
    // only the timeout. For example, with typing at 100 ms and a 50 ms timeout, it returns empty
    // at 50 ms; a following 80 ms timeout then sleeps to 100 ms and draws frame 1.
    const base::Instant next = start_ + p * int64_t(last_frame_ + 1);
    if (next > now + timeout) {
        clock_->sleep_until(now + timeout);
        return std::nullopt;
    }
    if (next > now) clock_->sleep_until(next);
    draw_frame(last_frame_ + 1);
    return frame(clock_->now());
}

std::string SyntheticSource::describe() const {
    return fmt::format("synthetic {} ({}x{})", display_name(scenario_), width_, height_);
}

media::FrameChanges SyntheticSource::changes() const {
    // Protected content is always reported false. `accumulated_frames` is 1 for the first frame
    // and otherwise the number of periods folded into this one.
    return media::FrameChanges{
        .dirty = changed_strip_.empty() ? std::span<const Rect>(dirty_) : std::span<const Rect>(changed_strip_),
        .moved = moved_,
        .size = {width_, height_},
        .accumulated_frames = accumulated_,
        .protected_content = false,
    };
}

}  // namespace capture
