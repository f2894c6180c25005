// CPU conversion of a 2880 x 1800 desktop to 1920 x 1200 I420: whole frames,
// frames with 10 % of their area changed, one read pass of the frame for
// reference, the scaler alone per body, and the synthetic source per frame.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <random>

#include "base-testing/simulated_clock.h"
#include "capture/synthetic_source.h"
#include "convert/converter.h"
#include "media-core/plane_scaler.h"

namespace {

// The source desktop. Both axes shrink by the same factor to reach 1920 x 1200: 2880 / 1920 = 1800
// / 1200 = 1.5.
constexpr uint32_t kWidth = 2880, kHeight = 1800;

struct Desktop {
    std::vector<uint8_t> pixels;
    // Four bytes per pixel gives 2880 * 1800 * 4 = 20,736,000 bytes. Each byte is the low eight
    // bits of one draw from a generator with a fixed seed, so every run converts the same noise.
    Desktop() : pixels(size_t{kWidth} * kHeight * 4) {
        std::mt19937 rng(1);
        for (auto& b : pixels) b = static_cast<uint8_t>(rng());
    }
    // Wraps the shared pixels without changing them, with a row stride of width * 4. Calls differ
    // only in the dirty rectangles passed in.
    media::BgraFrame frame(std::span<const media::Rect> dirty) const {
        return media::BgraFrame{std::nullopt, {}, pixels, dirty, kWidth, kHeight, kWidth * 4};
    }
};

// A function-local static, built on the first call and then shared by every benchmark in this
// file.
const Desktop& desktop() {
    static const Desktop d;
    return d;
}

// Sets the output limit and converts one whole frame before any timing starts, so the timed loops
// only see conversions after the first. If that first conversion fails, the process aborts.
convert::Converter primed_converter() {
    convert::Converter c;
    c.set_max_size(1920, 1200);
    const media::Rect whole{0, 0, kWidth, kHeight};
    if (!c.convert(desktop().frame(std::span(&whole, 1)))) std::abort();
    return c;
}

// Sums the frame as 2,592,000 64-bit words per iteration. This is the cost of only reading all
// 20,736,000 bytes, and the bytes-processed figure turns it into a throughput.
void BM_ReadPass(benchmark::State& state) {
    const auto& px = desktop().pixels;
    for (auto _ : state) {
        uint64_t sum = 0;
        const uint64_t* words = reinterpret_cast<const uint64_t*>(px.data());
        for (size_t i = 0; i < px.size() / 8; ++i) sum += words[i];
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(px.size()));
}
BENCHMARK(BM_ReadPass)->Unit(benchmark::kMillisecond);

void BM_ConvertFullFrame(benchmark::State& state) {
    convert::Converter c = primed_converter();
    const media::Rect whole{0, 0, kWidth, kHeight};
    for (auto _ : state) {
        // Every iteration marks the whole frame as dirty.
        auto view = c.convert(desktop().frame(std::span(&whole, 1)));
        benchmark::DoNotOptimize(view);
    }
}
BENCHMARK(BM_ConvertFullFrame)->Unit(benchmark::kMillisecond);

// 960 x 540 of 2880 x 1800: exactly 10 % of the area.
void BM_ConvertTenPercent(benchmark::State& state) {
    convert::Converter c = primed_converter();
    // The rectangle is given by its corners, not by its size: 1960 - 1000 = 960 wide and 1240 -
    // 700 = 540 high.
    const media::Rect changed{1000, 700, 1960, 1240};
    for (auto _ : state) {
        auto view = c.convert(desktop().frame(std::span(&changed, 1)));
        benchmark::DoNotOptimize(view);
    }
}
BENCHMARK(BM_ConvertTenPercent)->Unit(benchmark::kMillisecond);

// libyuv's conversion of the whole frame at full size, for reference.
void BM_ColorRoutineFullSize(benchmark::State& state) {
    // The planes are allocated at source size, so no scaling happens. The luma stride is 2880 and
    // each chroma stride is 2880 / 2 = 1440.
    media::I420Planes out = media::I420Planes::create(kWidth, kHeight);
    const convert::I420Target target{out.y, out.u, out.v, kWidth, kWidth / 2, kWidth / 2, kWidth, kHeight};
    for (auto _ : state) {
        auto ok = convert::libyuv_routine().bgra_to_i420(desktop().pixels, kWidth * 4, target);
        benchmark::DoNotOptimize(ok);
    }
}
BENCHMARK(BM_ColorRoutineFullSize)->Unit(benchmark::kMillisecond);

// Times one scaler body on a fixed-seed 2880 x 1800 plane, scaled down to 1920 x 1200. A body this
// processor cannot run is reported as skipped instead of being timed.
void scaler_body(benchmark::State& state, media::ScalerBody body) {
    if (!media::scaler_body_available(body)) {
        state.SkipWithError("body not available on this processor");
        return;
    }
    std::vector<uint8_t> src(size_t{kWidth} * kHeight);
    std::mt19937 rng(2);
    for (auto& b : src) b = static_cast<uint8_t>(rng());
    std::vector<uint8_t> dst(1920 * 1200);
    media::PlaneScaler s(kWidth, kHeight, 1920, 1200);
    for (auto _ : state) {
        // The region spans the whole 1920 x 1200 output, so every iteration writes all 2,304,000
        // destination bytes.
        s.scale_with(body, src, kWidth, dst, 1920, {0, 0, 1920, 1200});
        benchmark::DoNotOptimize(dst.data());
    }
}
BENCHMARK_CAPTURE(scaler_body, Scalar, media::ScalerBody::Scalar)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(scaler_body, Sse2, media::ScalerBody::Sse2)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(scaler_body, Avx2, media::ScalerBody::Avx2)->Unit(benchmark::kMillisecond);

// The clock moves one frame period per call, so every call draws a frame.
void synthetic(benchmark::State& state, capture::Scenario scenario, base::Duration period) {
    base::SimulatedClock clock;
    auto source = capture::SyntheticSource::create(scenario, kWidth, kHeight, clock);
    if (!source) std::abort();
    (void)source->next_frame({});
    for (auto _ : state) {
        clock.advance(period);
        auto frame = source->next_frame({});
        benchmark::DoNotOptimize(frame);
    }
}
using namespace std::chrono_literals;
// 16,667,000 ns is about one sixtieth of a second; the video and mixed cases below step about one
// thirtieth (33,333,334 ns).
BENCHMARK_CAPTURE(synthetic, Scroll, capture::Scenario::Scroll, std::chrono::nanoseconds(16'667'000))
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(synthetic, Typing, capture::Scenario::Typing, 100ms)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(synthetic, Video, capture::Scenario::Video, std::chrono::nanoseconds(33'333'334))
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(synthetic, Mixed, capture::Scenario::Mixed, std::chrono::nanoseconds(33'333'334))
    ->Unit(benchmark::kMillisecond);

}  // namespace
