#pragma once
// A capture source that draws a test pattern instead of duplicating a
// display: a still screen, scrolling text, typing, full-screen video, or a
// video box inside a screen of text. Every pseudo-random choice is a hash of
// positions and frame indices, so a frame follows from the scenario, the size
// and the frame indices drawn so far.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "base/error_format.h"
#include "base/time.h"
#include "capture/capture_error.h"
#include "capture/capture_source.h"
#include "media-core/rect.h"

namespace capture {

// In this order: the session options select a scenario by position.
enum class Scenario { Static, Scroll, Typing, Video, Mixed };

// "static", "scroll", "typing", "video", "mixed".
std::string_view display_name(Scenario scenario);
inline std::string to_string(Scenario scenario) { return std::string(display_name(scenario)); }

// The 32-bit mixing function behind every pseudo-random choice.
uint32_t mix(uint32_t x);

class SyntheticSource final : public CaptureSource {
public:
    // Width and height positive and even, at least 40 x 96. Draws the first
    // picture.
    static std::expected<SyntheticSource, CaptureError> create(Scenario scenario, uint32_t width, uint32_t height,
                                                               base::Clock& clock = base::system_clock());

    // A new frame when one is due within the timeout, else nothing after
    // waiting the whole timeout. Never fails.
    NextFrame next_frame(base::Duration timeout) override;
    // "synthetic {} ({}x{})".
    std::string describe() const override;
    media::FrameChanges changes() const override;
    uint64_t reopens() const override { return 0; }

    Scenario scenario() const { return scenario_; }
    media::Rect video_area() const { return video_area_; }
    uint32_t band_height() const { return band_height_; }
    uint32_t margin() const { return margin_; }
    uint64_t last_frame() const { return last_frame_; }
    uint32_t cursor_x() const { return cursor_x_; }
    uint32_t cursor_y() const { return cursor_y_; }
    std::span<const uint8_t> pixels() const { return pixels_; }
    // The 512 x 512 video texture (Video and Mixed), empty otherwise.
    std::span<const uint8_t> texture() const { return texture_; }

    static constexpr uint32_t kBand = 0xFFD8E0E8u;
    static constexpr uint32_t kPaper = 0xFFFFFFFFu;
    static constexpr uint32_t kInk = 0xFF202830u;
    static constexpr uint32_t kTextureSize = 512;
    static constexpr size_t kMaxDirty = 16;

private:
    SyntheticSource(Scenario scenario, uint32_t width, uint32_t height, base::Clock& clock);

    base::Duration period() const;
    void draw_frame(uint64_t a);
    void draw_text_row(uint32_t n, uint32_t y);
    void draw_glyph_row(uint32_t glyph, uint32_t row, uint32_t x, uint32_t y);
    void type_glyph(uint64_t a);
    void draw_video_frame(uint64_t a);
    void make_texture();
    void scroll(uint64_t periods);
    media::BgraFrame frame(base::Instant at) const;
    uint32_t* row(uint32_t y);

    static void add_rect(std::vector<media::Rect>& list, media::Rect r);

    base::Clock* clock_;
    std::vector<uint8_t> pixels_;
    std::vector<media::Rect> dirty_;
    std::vector<media::Rect> moved_;
    std::vector<media::Rect> changed_strip_;
    std::vector<uint8_t> texture_;
    base::Instant start_{};
    uint64_t last_frame_ = 0;
    uint32_t cursor_x_ = 0;
    uint32_t cursor_y_ = 0;
    media::Rect video_area_;
    uint32_t width_ = 0;
    uint32_t height_ = 0;
    uint32_t stride_ = 0;
    uint32_t accumulated_ = 0;
    uint32_t band_height_ = 0;
    uint32_t margin_ = 0;
    uint32_t scrolled_rows_ = 0;
    uint32_t video_fps_ = 30;
    bool started_ = false;
    Scenario scenario_ = Scenario::Static;
};

}  // namespace capture

template <>
struct fmt::formatter<capture::Scenario> : fmt::formatter<std::string_view> {
    auto format(capture::Scenario s, fmt::format_context& ctx) const {
        return fmt::formatter<std::string_view>::format(capture::display_name(s), ctx);
    }
};
