// VP8 at the normal preset (1920x1080, 15 fps, 3000 kbps, cpu_used 8, one
// thread, screen content) and the video preset (1280x720, 30 fps, 6000 kbps,
// two threads, screen content off), on scrolling text and on video from the
// synthetic source: time per frame, achieved bitrate against the target, and
// the cost and size of a capped keyframe. The H.264 software encoder at the
// same presets, beside VP8 on one thread. Drawing and conversion are not
// timed.
#include <base-testing/simulated_clock.h>
#include <benchmark/benchmark.h>
#include <capture/synthetic_source.h>
#include <codec-vp8/encoder.h>
#include <convert/converter.h>
#include <encoder-factory/make_encoder.h>

#include <chrono>
#include <cstdlib>

namespace {

struct Preset {
    uint32_t width;
    uint32_t height;
    uint32_t fps;
    uint32_t kbps;
    uint32_t threads;
    bool screen_content;
};

constexpr Preset kNormal{1920, 1080, 15, 3000, 1, true};
constexpr Preset kVideo{1280, 720, 30, 6000, 2, false};
constexpr Preset kVideoOneThread{1280, 720, 30, 6000, 1, false};

class Content {
public:
    Content(capture::Scenario scenario, const Preset& p)
        : step_(std::chrono::nanoseconds(1'000'000'000 / p.fps)),
          source_(capture::SyntheticSource::create(scenario, p.width, p.height, clock_)) {
        if (!source_) std::abort();
    }

    media::I420View next() {
        clock_.advance(step_);
        auto frame = source_->next_frame(base::Duration::zero());
        if (!frame) std::abort();
        if (*frame) {
            auto view = converter_.convert(**frame);
            if (!view) std::abort();
            return *view;
        }
        return *converter_.view();  // nothing due: the same picture again
    }

private:
    base::SimulatedClock clock_;
    base::Duration step_;
    std::expected<capture::SyntheticSource, capture::CaptureError> source_;
    convert::Converter converter_;
};

encode::Timestamp at_frame(uint64_t index, uint32_t fps) {
    const uint64_t ns = index * 1'000'000'000 / fps;
    return {ns / 1'000'000'000, static_cast<uint32_t>(ns % 1'000'000'000)};
}

// VP8 or H.264 (the software encoder) through the factory, as a share makes them.
std::unique_ptr<encode::VideoEncoder> make_any(const Preset& p, bool h264) {
    auto encoder = encode::make_encoder(h264, {.cpu_used = 8, .screen_content = p.screen_content, .width = p.width,
                                               .height = p.height, .fps = p.fps, .bitrate_kbps = p.kbps,
                                               .threads = p.threads});
    if (!encoder) std::abort();
    if (h264 && (*encoder)->description()->starts_with("hardware")) std::abort();  // software is measured
    return std::move(*encoder);
}

vp8::Encoder make(const Preset& p) {
    auto encoder = vp8::Encoder::create({.width = p.width, .height = p.height, .bitrate_kbps = p.kbps,
                                         .cpu_used = 8, .threads = p.threads,
                                         .screen_content = p.screen_content});
    if (!encoder) std::abort();
    return std::move(*encoder);
}

void encode_stream(benchmark::State& state, Preset p, capture::Scenario scenario) {
    Content content(scenario, p);
    auto encoder = make(p);
    uint64_t index = 0, bytes = 0, keyframes = 0, key_bytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const auto view = content.next();
        state.ResumeTiming();
        auto frame = encoder.encode(view, at_frame(index, p.fps), false);
        if (!frame) std::abort();
        if (*frame) {
            bytes += (*frame)->data.size();
            if ((*frame)->keyframe) {
                ++keyframes;
                key_bytes += (*frame)->data.size();
            }
        }
        ++index;
    }
    const double seconds = static_cast<double>(index) / p.fps;
    const double kbps = bytes * 8.0 / seconds / 1000.0;
    state.counters["kbps"] = kbps;
    state.counters["target_kbps"] = p.kbps;
    state.counters["kbps_ratio"] = kbps / p.kbps;
    state.counters["first_key_kB"] = keyframes ? key_bytes / 1000.0 / keyframes : 0;
}

// One codec against the other at the same settings: only the encode is timed.
void codec_stream(benchmark::State& state, Preset p, capture::Scenario scenario, bool h264) {
    Content content(scenario, p);
    auto encoder = make_any(p, h264);
    uint64_t index = 0, bytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const auto view = content.next();
        state.ResumeTiming();
        auto frame = encoder->encode(view, at_frame(index, p.fps), index == 0);
        if (!frame) std::abort();
        if (*frame) bytes += (*frame)->data.size();
        ++index;
    }
    const double kbps = bytes * 8.0 / (static_cast<double>(index) / p.fps) / 1000.0;
    state.counters["kbps"] = kbps;
    state.counters["kbps_ratio"] = kbps / p.kbps;
}

void encode_keyframes(benchmark::State& state, Preset p, capture::Scenario scenario) {
    Content content(scenario, p);
    auto encoder = make(p);
    uint64_t index = 0, bytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const auto view = content.next();
        state.ResumeTiming();
        auto frame = encoder.encode_keyframe(view, at_frame(index, p.fps));
        if (!frame || !*frame || !(*frame)->keyframe) std::abort();
        bytes += (*frame)->data.size();
        ++index;
    }
    state.counters["keyframe_kB"] = bytes / 1000.0 / index;
}

// 10 s of content per run, three runs each.
BENCHMARK_CAPTURE(encode_stream, normal_scroll, kNormal, capture::Scenario::Scroll)
    ->Iterations(150)->Repetitions(3)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(encode_stream, normal_video, kNormal, capture::Scenario::Video)
    ->Iterations(150)->Repetitions(3)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(encode_stream, video_scroll, kVideo, capture::Scenario::Scroll)
    ->Iterations(300)->Repetitions(3)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(encode_stream, video_video, kVideo, capture::Scenario::Video)
    ->Iterations(300)->Repetitions(3)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(encode_keyframes, normal_scroll, kNormal, capture::Scenario::Scroll)
    ->Iterations(30)->Repetitions(3)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(encode_keyframes, video_video, kVideo, capture::Scenario::Video)
    ->Iterations(30)->Repetitions(3)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond)->UseRealTime();

// H.264 (software) and VP8 on one thread at the video preset and at 1080p
// text at the normal preset; 10 s of content per run.
BENCHMARK_CAPTURE(codec_stream, h264_video_video, kVideoOneThread, capture::Scenario::Video, true)
    ->Iterations(300)->Repetitions(3)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(codec_stream, vp8_video_video, kVideoOneThread, capture::Scenario::Video, false)
    ->Iterations(300)->Repetitions(3)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(codec_stream, h264_normal_scroll, kNormal, capture::Scenario::Scroll, true)
    ->Iterations(150)->Repetitions(3)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(codec_stream, vp8_normal_scroll, kNormal, capture::Scenario::Scroll, false)
    ->Iterations(150)->Repetitions(3)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
