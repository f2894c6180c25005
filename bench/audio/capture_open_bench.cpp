// Opening the loopback capture on a busy machine, and what a silent sound
// server costs the thread that opens it.
//
// A private PulseAudio server plays a sine into a null sink, its default.
// The capture is opened and dropped `opens` times, alternately on the system
// default and on the chosen sink, from a thread at nice `nice` (the media
// thread's place when the process is lowered; the capture thread it starts
// inherits it) while `busy` threads spin at the normal priority. Reported:
// the failed opens with their texts, and the open times (p50, p90, max).
//
// Then the same thread opens the capture `silent_opens` times on a server
// that accepts connections and never answers: each open is the work of one
// re-open, and should cost about the server wait limit (250 ms), not more;
// beside the busy threads the thread's own wait to be run comes on top, so
// the same opens are timed again once they have stopped.
//
// Usage: bench_capture_open [opens] [busy threads] [nice] [silent opens]
#include <audiocap/audio_capture.h>
#include <platform/audio/pulse.h>
#include <platform/audio/testing/pulse_daemon.h>
#include <platform/audio/testing/silent_server.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "busy_threads.h"

namespace {

using Clock = std::chrono::steady_clock;
using platform::audio::testing::PulseDaemon;
using platform::audio::testing::SilentServer;

struct Outcome {
    std::vector<double> ms;
    std::map<std::string, int> failures;
    int failed = 0;
};

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5))];
}

void print(const char* what, const Outcome& o) {
    std::printf("%-28s %3zu opens, %3d failed   p50 %7.1f ms   p90 %7.1f ms   max %7.1f ms\n", what, o.ms.size(),
                o.failed, percentile(o.ms, 0.5), percentile(o.ms, 0.9), percentile(o.ms, 1.0));
    for (const auto& [text, count] : o.failures) std::printf("    %3d x %s\n", count, text.c_str());
}

// Runs `body` on a thread of its own at nice `nice`.
template <typename Body>
void at_nice(int nice, Body body) {
    std::thread t([&] {
        if (setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), nice) != 0) std::perror("setpriority");
        body();
    });
    t.join();
}

Outcome open_many(const std::string& server, const std::vector<std::optional<std::string>>& devices, int opens) {
    Outcome o;
    for (int i = 0; i < opens; ++i) {
        auto environment = audiocap::CaptureEnvironment::system();
        environment.host = platform::audio::pulse_host(server);
        const auto& device = devices[static_cast<size_t>(i) % devices.size()];
        const auto start = Clock::now();
        auto capture = audiocap::AudioCapture::open(device, std::move(environment));
        o.ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        if (!capture) {
            ++o.failed;
            ++o.failures[(device ? "chosen: " : "default: ") + to_string(capture.error())];
        }
    }
    return o;
}

}  // namespace

int main(int argc, char** argv) {
    const int opens = argc > 1 ? std::atoi(argv[1]) : 100;
    const int busy = argc > 2 ? std::atoi(argv[2]) : 16;
    const int nice = argc > 3 ? std::atoi(argv[3]) : 10;
    const int silent_opens = argc > 4 ? std::atoi(argv[4]) : 10;

    auto daemon = PulseDaemon::start();
    if (!daemon) {
        std::fprintf(stderr, "pulseaudio: %s\n", daemon.error().c_str());
        return 1;
    }
    if (!(*daemon)->load_null_sink("bench_sink", "Bench speakers") || !(*daemon)->set_default_sink("bench_sink") ||
        !(*daemon)->play_sine("bench_sink", 440)) {
        std::fprintf(stderr, "can't set up the server: %s\n", (*daemon)->log().c_str());
        return 1;
    }
    char pattern[] = "/tmp/lumaspire-bench-silent-XXXXXX";
    if (!mkdtemp(pattern)) return 1;
    const std::filesystem::path dir = pattern;
    auto silent = SilentServer::start(dir / "native");
    if (!silent) {
        std::fprintf(stderr, "silent server: %s\n", silent.error().c_str());
        return 1;
    }

    BusyThreads spinners(busy);

    std::printf("capture opens at nice %d beside %d busy threads (%u cores)\n", nice, busy,
                std::thread::hardware_concurrency());
    Outcome working, hung;
    at_nice(nice, [&] {
        working = open_many((*daemon)->server(), {std::nullopt, "PulseAudio:sink:bench_sink"}, opens);
        hung = open_many((*silent)->server(), {std::nullopt, "PulseAudio:sink:bench_sink"}, silent_opens);
    });
    spinners.stop();
    Outcome hung_idle;
    at_nice(nice, [&] {
        hung_idle = open_many((*silent)->server(), {std::nullopt, "PulseAudio:sink:bench_sink"}, silent_opens);
    });

    print("working server", working);
    print("silent server (one re-open)", hung);
    print("  the same, no busy threads", hung_idle);
    silent->reset();
    std::filesystem::remove_all(dir);
    return 0;
}
