// Sound: the Opus encode of one 20 ms chunk, and the 20 ms send step's
// punctuality while video runs at 30 fps.
//
// BM_SendStepWithVideo runs the media thread's loop (a step when due, the
// socket wait of MediaSession::poll in between, never past the next step)
// on a thread of its own, fed from a PulseAudio loopback capture of a
// private server playing a sine, while another thread encodes 1080p VP8 at
// 30 fps and hands each frame's bytes to the media loop, as the share loop
// does. Reported: how late each step starts after its slot (p50, p99, in
// ms), and the chunks lost to the capture queue's trim (the capture's
// 20 ms chunks counted against the time that passed). The same loop without
// video is the reference point.
//
// In video settings the process's priority class is lowered, as the share
// loop lowers it, and the loop's thread registers as "Audio", as the media
// thread does (the capture thread registers itself). With a busy machine,
// one spinning process per core at the normal priority competes for the
// whole run. On a shared machine, `taskset -c N` puts the bench and its
// spinner on one core, where the difference shows above the noise.
#include <benchmark/benchmark.h>
#include <client/audio_pipeline.h>
#include <codec-vp8/encoder.h>
#include <platform/audio/testing/pulse_daemon.h>
#include <platform/mmcss/mmcss.h>
#include <platform/priority/priority_class.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

std::vector<float> tone_chunk() {
    std::vector<float> chunk(1920);
    for (size_t f = 0; f < 960; ++f) {
        chunk[2 * f] = audiocap::TestTone::left(f);
        chunk[2 * f + 1] = audiocap::TestTone::right(f);
    }
    return chunk;
}

void BM_OpusEncodeChunk(benchmark::State& state) {
    auto encoder = opus::OpusEncoder::create(client::kAudioOpusConfig);
    if (!encoder) {
        state.SkipWithError(to_string(encoder.error()).c_str());
        return;
    }
    auto chunk = tone_chunk();
    std::vector<uint8_t> packet(1500);
    size_t bytes = 0;
    for (auto _ : state) {
        auto n = encoder->encode(chunk, packet);
        benchmark::DoNotOptimize(n);
        bytes += n ? *n : 0;
    }
    state.counters["bytes_per_packet"] = static_cast<double>(bytes) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_OpusEncodeChunk)->Unit(benchmark::kMicrosecond);

// 1080p frames whose content moves, so that every encode has work to do.
class MovingPicture {
public:
    MovingPicture() : y_(1920 * 1080), u_(960 * 540, 128), v_(960 * 540, 128) {}
    media::I420View next() {
        ++frame_;
        for (size_t row = 0; row < 1080; ++row) {
            for (size_t x = 0; x < 1920; ++x) {
                y_[row * 1920 + x] = static_cast<uint8_t>((x + row * 3 + frame_ * 7) ^ (row * x >> 6));
            }
        }
        return {y_, u_, v_, 1920, 1080, 1920, 960};
    }

private:
    std::vector<uint8_t> y_, u_, v_;
    uint64_t frame_ = 0;
};

// One spinning process per core this process may run on (run under taskset
// to compete on one core), until the object goes.
class BusyMachine {
public:
    explicit BusyMachine(bool busy) {
        if (!busy) return;
        cpu_set_t allowed;
        CPU_ZERO(&allowed);
        const int cores = sched_getaffinity(0, sizeof allowed, &allowed) == 0 ? std::max(1, CPU_COUNT(&allowed)) : 1;
        for (int i = 0; i < cores; ++i) {
            const pid_t child = fork();
            if (child == 0) {
                volatile uint64_t n = 0;
                for (;;) n = n + 1;
            }
            if (child > 0) children_.push_back(child);
        }
    }
    ~BusyMachine() {
        for (pid_t child : children_) kill(child, SIGKILL);
        for (pid_t child : children_) waitpid(child, nullptr, 0);
    }

private:
    std::vector<pid_t> children_;
};

double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<size_t>(p * static_cast<double>(values.size())))];
}

void BM_SendStepWithVideo(benchmark::State& state) {
    auto daemon = platform::audio::testing::PulseDaemon::start();
    if (!daemon) {
        state.SkipWithError(daemon.error().c_str());
        return;
    }
    if (!(*daemon)->load_null_sink("bench", "Bench") || !(*daemon)->set_default_sink("bench") ||
        !(*daemon)->play_sine("bench", 440)) {
        state.SkipWithError("the sound server refused the sink");
        return;
    }
    setenv("PULSE_SERVER", (*daemon)->server().c_str(), 1);
    const double seconds = static_cast<double>(state.range(0));
    const bool with_video = state.range(1) != 0;
    const bool video_settings = state.range(2) != 0;
    const BusyMachine busy(state.range(3) != 0);
    auto process = platform::priority::current_process();
    if (video_settings) {
        std::uint32_t task_index = 0;
        (void)platform::mmcss::system_scheduler()->av_set_mm_thread_characteristics(u"Audio", task_index);
    }

    for (auto _ : state) {
        auto created = transport::MediaSession::create(base::SocketAddress::v4(127, 0, 0, 1, 9), {base::VideoCodec::Vp8},
                                                       1, true);
        auto pipeline = client::AudioPipeline::create(false, std::nullopt);
        if (!created || !pipeline) {
            state.SkipWithError("no session or no sound");
            break;
        }
        auto& session = created->first;

        // Frames from the "share" thread, as owned copies.
        std::mutex mutex;
        std::vector<std::vector<uint8_t>> frames;
        std::atomic<bool> done{false};
        std::atomic<uint64_t> encoded{0};
        std::thread video([&] {
            if (!with_video) return;
            auto encoder = vp8::Encoder::create_from_settings({.width = 1920, .height = 1080, .fps = 30,
                                                               .bitrate_kbps = 3000, .threads = 1});
            if (!encoder) return;
            MovingPicture picture;
            auto next = base::now();
            uint64_t n = 0;
            while (!done) {
                std::this_thread::sleep_until(next);
                next += std::chrono::microseconds(33'333);
                auto out = encoder->encode(picture.next(), {n / 30, static_cast<uint32_t>((n % 30) * 33'333'333)},
                                           false);
                ++n;
                if (out && *out) {
                    std::lock_guard lock(mutex);
                    frames.emplace_back((*out)->data.begin(), (*out)->data.end());
                    ++encoded;
                }
            }
        });

        // Lowered once the encoder's thread runs (a thread inherits its
        // starter's policy, and this one is registered).
        if (video_settings) (void)process->set_priority_class(platform::priority::PriorityClass::BelowNormal);

        std::vector<double> late_ms;
        std::vector<transport::TransportEvent> events;
        const auto start = base::now();
        const auto end = start + std::chrono::duration_cast<base::Duration>(std::chrono::duration<double>(seconds));
        auto next_audio = start;
        std::optional<base::Instant> first_chunk_at;
        uint64_t chunks_at_first = 0;
        while (base::now() < end) {
            {
                std::lock_guard lock(mutex);
                for (auto& f : frames) (void)session.write_video({0, false, {}, f});
                frames.clear();
            }
            const auto now = base::now();
            if (now >= next_audio) {
                // Timed from the first chunk on: the server's start-up is no step's fault.
                if (first_chunk_at) late_ms.push_back(std::chrono::duration<double, std::milli>(now - next_audio).count());
                (void)client::audio_step(*pipeline, session, true);
                if (!first_chunk_at && pipeline->chunks_captured > 0) {
                    first_chunk_at = now;
                    chunks_at_first = pipeline->chunks_captured;
                }
                next_audio = now + 20ms;
            }
            events.clear();
            (void)session.poll(std::min(next_audio, base::now() + 5ms), events);
        }
        done = true;
        video.join();
        (void)process->set_priority_class(platform::priority::PriorityClass::Normal);

        const double sounding = first_chunk_at ? base::seconds(base::now() - *first_chunk_at) : 0;
        const double expected_chunks = sounding * 50.0;
        const double got_chunks = static_cast<double>(pipeline->chunks_captured - chunks_at_first);
        state.counters["late_p50_ms"] = percentile(late_ms, 0.50);
        state.counters["late_p99_ms"] = percentile(late_ms, 0.99);
        state.counters["late_max_ms"] = percentile(late_ms, 1.0);
        state.counters["steps"] = static_cast<double>(late_ms.size());
        state.counters["video_fps"] = static_cast<double>(encoded.load()) / seconds;
        // Chunks the trim dropped would show as missing; a few in flight are not.
        state.counters["chunks_missing"] = std::max(0.0, expected_chunks - got_chunks - 2.0);
    }
    unsetenv("PULSE_SERVER");
}
// {seconds, video on, video settings, busy machine}: the run without video
// is the reference point.
BENCHMARK(BM_SendStepWithVideo)
    ->ArgNames({"seconds", "video", "video_settings", "busy"})
    ->Args({10, 0, 0, 0})
    ->Args({10, 1, 0, 0})
    ->Args({10, 1, 0, 1})
    ->Args({10, 1, 1, 1})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace
