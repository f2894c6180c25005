// The video detector fed by the synthetic source, as the share loop feeds it:
// one update per capture tick, with the frame's changes and luma when the
// tick brought a frame.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base-testing/simulated_clock.h"
#include "capture/synthetic_source.h"
#include "capture/video_detector.h"

namespace capture {
namespace {

// The luma of the frame's changed areas, BT.601 limited range.
struct LumaPlane {
    uint32_t width;
    uint32_t height;
    std::vector<uint8_t> data;
    LumaPlane(uint32_t w, uint32_t h) : width(w), height(h), data(size_t{w} * h) {}

    void update(const media::BgraFrame& f) {
        for (const auto& r : f.dirty) {
            for (uint32_t y = r.top; y < std::min(r.bottom, height); ++y) {
                const uint8_t* src = &f.data[size_t{y} * f.stride];
                uint8_t* dst = &data[size_t{y} * width];
                for (uint32_t x = r.left; x < std::min(r.right, width); ++x) {
                    const uint8_t* p = src + size_t{x} * 4;
                    dst[x] = static_cast<uint8_t>(((66 * p[2] + 129 * p[1] + 25 * p[0] + 128) >> 8) + 16);
                }
            }
        }
    }
    media::LumaView view() const { return {data, width, height, width}; }
};

std::vector<std::string> run(Scenario scenario, uint32_t width, uint32_t height, int ticks, int ticks_per_second) {
    base::SimulatedClock clock;
    auto source = SyntheticSource::create(scenario, width, height, clock);
    EXPECT_TRUE(source);
    VideoDetector detector(clock.now());
    LumaPlane luma(width, height);
    std::vector<std::string> log;
    const auto tick = std::chrono::nanoseconds(1'000'000'000 / ticks_per_second);
    for (int i = 0; i < ticks; ++i) {
        const base::Instant now = clock.now();
        auto frame = source->next_frame(base::Duration::zero());
        std::optional<VideoEvent> event;
        if (frame && *frame) {
            luma.update(**frame);
            event = detector.update(now, source->changes(), luma.view());
        } else {
            event = detector.update(now, std::nullopt, std::nullopt);
        }
        if (event) log.push_back(to_string(*event));
        clock.advance(tick);
    }
    return log;
}

TEST(DetectorOnSyntheticSource, Scenarios) {
    struct Case {
        Scenario scenario;
        int ticks_per_second;
        std::vector<std::string> log;
    };
    const Case cases[] = {
        // Ticks of 16,666,666 ns: the 60th falls 40 ns short of one second.
        {Scenario::Mixed, 60, {"t=  1.02s video ENTER: 640x400 at (480, 224), 30 fps (30.0 measured); steady box for 1 s"}},
        {Scenario::Video, 60, {"t=  1.02s video ENTER: 1280x800 at (0, 0), full screen, 30 fps (30.0 measured); steady box for 1 s"}},
        // Captures every 50 ms fold one or two video frames each: 29 updates
        // after the oldest capture of the second, over 0.95 s.
        {Scenario::Mixed, 20, {"t=  1.00s video ENTER: 640x400 at (480, 224), 30 fps (30.5 measured); steady box for 1 s"}},
        {Scenario::Scroll, 60, {}},
        {Scenario::Typing, 60, {}},
        {Scenario::Static, 60, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(run(c.scenario, 1280, 800, 3 * c.ticks_per_second, c.ticks_per_second), c.log)
            << display_name(c.scenario) << " at " << c.ticks_per_second;
    }
}

}  // namespace
}  // namespace capture
