// The GPU conversion at 2880x1800 -> 1920x1200 (whole frame and a 10 %
// change, after a warm-up frame that pays for the shader compile) and the
// video detector's cost per frame at 1920x1080. On a machine without a GPU
// the GPU path runs on the software renderer, allowed here explicitly.
#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

#include "capture/video_detector.h"
#include "gpu/compute_converter.h"
#include "platform/d3d11/gl.h"

namespace {

using capture::ComputeConverter;
using media::Rect;

constexpr media::Size kDesktop{2880, 1800};
constexpr media::Size kOutput{1920, 1200};

uint32_t hash32(uint32_t x) {
    x ^= x >> 16;
    x *= 0x7feb352dU;
    x ^= x >> 15;
    x *= 0x846ca68bU;
    x ^= x >> 16;
    return x;
}

std::vector<uint8_t> desktop_pixels(uint32_t seed) {
    std::vector<uint8_t> pixels(size_t{kDesktop.width} * kDesktop.height * 4);
    for (size_t i = 0; i < pixels.size(); i += 4) {
        const uint32_t h = hash32(static_cast<uint32_t>(i) + seed);
        pixels[i] = static_cast<uint8_t>(h);
        pixels[i + 1] = static_cast<uint8_t>(h >> 8);
        pixels[i + 2] = static_cast<uint8_t>(h >> 16);
        pixels[i + 3] = 255;
    }
    return pixels;
}

std::unique_ptr<ComputeConverter> open_converter(benchmark::State& state) {
    auto device = platform::d3d11::gl_api({.allow_software_renderer = true})->create_device();
    if (!device) {
        state.SkipWithError(device.error().description.c_str());
        return nullptr;
    }
    auto converter = ComputeConverter::create(*device, kDesktop, kOutput);
    if (!converter) {
        state.SkipWithError(to_string(converter.error()).c_str());
        return nullptr;
    }
    return std::move(*converter);
}

void convert_loop(benchmark::State& state, Rect changed) {
    auto converter = open_converter(state);
    if (!converter) return;
    const std::vector<uint8_t> frames[2] = {desktop_pixels(1), desktop_pixels(2)};
    const Rect whole{0, 0, kDesktop.width, kDesktop.height};
    // The first conversion pays for compiling and for the first upload.
    if (!converter->convert_regions({frames[0], kDesktop.width * 4}, std::span(&whole, 1))) {
        state.SkipWithError("warm-up conversion failed");
        return;
    }
    size_t i = 0;
    for (auto _ : state) {
        const auto& pixels = frames[++i % 2];
        auto result = converter->convert_regions({pixels, kDesktop.width * 4}, std::span(&changed, 1));
        if (!result) {
            state.SkipWithError(result.error().description.c_str());
            return;
        }
        benchmark::DoNotOptimize(converter->frame());
    }
}

void BM_GpuFullFrame(benchmark::State& state) { convert_loop(state, {0, 0, kDesktop.width, kDesktop.height}); }
BENCHMARK(BM_GpuFullFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

// 912 x 570 is 10.0 % of the desktop's area.
void BM_GpuTenPercent(benchmark::State& state) { convert_loop(state, {960, 600, 1872, 1170}); }
BENCHMARK(BM_GpuTenPercent)->Unit(benchmark::kMillisecond)->UseRealTime();

// A 1280 x 720 video box in a 1920 x 1080 screen, a new picture per frame.
void BM_DetectorPerFrame(benchmark::State& state) {
    constexpr uint32_t kWidth = 1920;
    constexpr uint32_t kHeight = 1080;
    const Rect box{320, 180, 1600, 900};
    std::vector<uint8_t> planes[2] = {std::vector<uint8_t>(kWidth * kHeight), std::vector<uint8_t>(kWidth * kHeight)};
    for (int p = 0; p < 2; ++p)
        for (size_t i = 0; i < planes[p].size(); ++i) planes[p][i] = static_cast<uint8_t>(hash32(static_cast<uint32_t>(i) * 3 + p));
    const base::Instant start = base::now();
    capture::VideoDetector detector(start);
    int64_t frame = 0;
    for (auto _ : state) {
        const media::FrameChanges changes{std::span(&box, 1), {}, {kWidth, kHeight}, 1, false};
        const media::LumaView luma{planes[frame % 2], kWidth, kHeight, kWidth};
        const base::Instant now = start + std::chrono::nanoseconds(frame * 1'000'000'000 / 30);
        benchmark::DoNotOptimize(detector.update(now, changes, luma));
        ++frame;
    }
}
BENCHMARK(BM_DetectorPerFrame)->Unit(benchmark::kMicrosecond);

}  // namespace
