#pragma once
// The synthetic test source's scenarios, converted to I420, one frame
// interval apart without waiting.
#include <base-testing/simulated_clock.h>
#include <capture/synthetic_source.h>
#include <convert/converter.h>

#include <chrono>
#include <stdexcept>

namespace vp8::testing_support {

class SyntheticFrames {
public:
    SyntheticFrames(capture::Scenario scenario, uint32_t width, uint32_t height, uint32_t fps)
        : step_(std::chrono::nanoseconds(1'000'000'000 / fps)),
          source_(capture::SyntheticSource::create(scenario, width, height, clock_)) {
        if (!source_) throw std::runtime_error("synthetic source");
    }

    // The next picture (the same one again when nothing was due).
    media::I420View next() {
        clock_.advance(step_);
        auto frame = source_->next_frame(base::Duration::zero());
        if (!frame) throw std::runtime_error("synthetic frame");
        if (*frame) {
            auto view = converter_.convert(**frame);
            if (!view) throw std::runtime_error("conversion");
            return *view;
        }
        return *converter_.view();
    }

private:
    base::SimulatedClock clock_;
    base::Duration step_;
    std::expected<capture::SyntheticSource, capture::CaptureError> source_;
    convert::Converter converter_;
};

}  // namespace vp8::testing_support
