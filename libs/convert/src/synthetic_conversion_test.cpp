// The synthetic source through the converter: converting each frame's dirty
// rectangles keeps the picture equal to converting the latest frame whole.
#include <gtest/gtest.h>

#include <chrono>

#include "base-testing/simulated_clock.h"
#include "capture/synthetic_source.h"
#include "convert/converter.h"

namespace convert {
namespace {

using namespace std::chrono_literals;

// Concatenates the three planes, so one comparison covers the whole picture.
std::vector<uint8_t> picture(const media::I420View& v) {
    std::vector<uint8_t> out(v.y.begin(), v.y.end());
    out.insert(out.end(), v.u.begin(), v.u.end());
    out.insert(out.end(), v.v.begin(), v.v.end());
    return out;
}

TEST(SyntheticConversion, IncrementalPictureMatchesTheWholeFrame) {
    for (capture::Scenario scenario : {capture::Scenario::Scroll, capture::Scenario::Typing,
                                       capture::Scenario::Video, capture::Scenario::Mixed}) {
        base::SimulatedClock clock;
        auto source = capture::SyntheticSource::create(scenario, 576, 360, clock);
        ASSERT_TRUE(source);
        Converter c;
        c.set_max_size(384, 240);
        // Each step advances the clock 37 ms and converts the returned frame with its dirty
        // rectangles; a step that yields no new frame is skipped.
        for (int step = 0; step < 12; ++step) {
            clock.advance(37ms);
            auto frame = source->next_frame(0s);
            ASSERT_TRUE(frame.has_value());
            if (!frame->has_value()) continue;
            ASSERT_TRUE(c.convert(**frame));
        }
        media::Rect whole{0, 0, 576, 360};
        // One dirty rectangle covering the whole 576 x 360 latest picture, at 4 bytes per pixel.
        media::BgraFrame all{std::nullopt, {}, source->pixels(), std::span(&whole, 1), 576, 360, 576 * 4};
        // A new converter with the same limit has no earlier state, so its output is the reference
        // picture for the incremental one.
        Converter fresh;
        fresh.set_max_size(384, 240);
        const auto expected = fresh.convert(all);
        ASSERT_TRUE(expected);
        EXPECT_EQ(picture(*c.view()), picture(*expected)) << source->describe();
    }
}

}  // namespace
}  // namespace convert
