// Following the system default playback device, against a private
// PulseAudio server, through the capture as the media thread uses it
// (a pull every 10 ms):
//
// gaps [rounds]: the time from a change of the default to the first sound
//   of the new default, for each kind of change: a sink of the same format,
//   of another rate, of another sample type, of another channel count. The
//   old sink plays nothing, so the first chunk pulled is the new sink's.
//   With "kept", the new sink is kept at a low latency by another capture,
//   so the time is the follow's own; without, the null sink renders in
//   blocks of up to 2 s while nothing records it at a low latency, and a new
//   stream's first data wait for the block under way.
// memory [follows]: the process's private memory before and after that
//   many changes between two sinks of the same format.
// close [tries]: two changes 0 to 1.5 ms apart; counts the tries after
//   which the stream does not record the last default within 1 s.
// formats [switches] [ms apart] [busy threads] [nice]: changes every 250 ms
//   (or as given) among seven sinks of five formats (two pairs of the same
//   format), each playing a tone, pulled from a thread at `nice` beside
//   `busy` spinning threads; counts the times the device turned missing
//   (each a "waiting" of the share) and the pulls that found it so, the
//   longest stretch without sound, and prints the status lines seen.
//
// Usage: bench_follow_default gaps|memory|close [count] [kept]
//        bench_follow_default formats [switches] [ms apart] [busy threads] [nice]
#include <audiocap/audio_capture.h>
#include <platform/audio/pulse.h>
#include <platform/audio/testing/pulse_daemon.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "busy_threads.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using platform::audio::testing::PulseDaemon;

std::unique_ptr<PulseDaemon> daemon_;

audiocap::AudioCapture open_default() {
    auto environment = audiocap::CaptureEnvironment::system();
    environment.host = platform::audio::pulse_host(daemon_->server());
    auto capture = audiocap::AudioCapture::open(std::nullopt, std::move(environment));
    if (!capture) {
        std::fprintf(stderr, "open: %s\n", to_string(capture.error()).c_str());
        std::exit(1);
    }
    return std::move(*capture);
}

void need(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "%s failed: %s\n", what, daemon_->log().c_str());
    std::exit(1);
}

// Pulls every 10 ms for `limit`; the time of the first chunk pulled, if any.
std::optional<Clock::duration> first_sound(audiocap::AudioCapture& capture, Clock::time_point from,
                                           Clock::duration limit) {
    std::vector<float> chunk(audiocap::kChunkSamples);
    while (Clock::now() - from < limit) {
        if (capture.next_chunk(chunk)) return Clock::now() - from;
        std::this_thread::sleep_for(10ms);
    }
    return std::nullopt;
}

void drain(audiocap::AudioCapture& capture, Clock::duration d) {
    std::vector<float> chunk(audiocap::kChunkSamples);
    for (auto end = Clock::now() + d; Clock::now() < end; std::this_thread::sleep_for(10ms)) {
        while (capture.next_chunk(chunk)) {
        }
    }
}

int gaps(int rounds, bool kept) {
    struct Kind {
        const char* name;
        unsigned channels, rate;
        const char* format;
    };
    const Kind kinds[] = {{"same format", 2, 48000, "float32le"},
                          {"rate only (44.1 kHz)", 2, 44100, "float32le"},
                          {"sample type only (s16)", 2, 48000, "s16le"},
                          {"channel count (6)", 6, 48000, "float32le"}};
    need(daemon_->load_null_sink("quiet", "Quiet").has_value(), "sink");
    need(daemon_->set_default_sink("quiet"), "default");
    std::printf("%-26s %s\n", "switch from 2 ch 48 kHz f32", "to first sound: each round (ms)");
    int k = 0;
    for (const auto& kind : kinds) {
        const std::string name = "loud" + std::to_string(k++);
        need(daemon_->load_null_sink(name, "Loud", kind.channels, kind.rate, kind.format).has_value(), "sink");
        need(daemon_->play_sine(name, 440).has_value(), "sine");
        std::optional<audiocap::AudioCapture> keeper;
        if (kept) {
            auto environment = audiocap::CaptureEnvironment::system();
            environment.host = platform::audio::pulse_host(daemon_->server());
            auto opened = audiocap::AudioCapture::open("PulseAudio:sink:" + name, std::move(environment));
            need(opened.has_value(), "the second capture");
            keeper.emplace(std::move(*opened));
        }
        std::atomic<bool> done{false};
        std::thread keep([&] {
            std::vector<float> chunk(audiocap::kChunkSamples);
            for (; keeper && !done; std::this_thread::sleep_for(10ms)) {
                while (keeper->next_chunk(chunk)) {
                }
            }
        });
        auto capture = open_default();
        drain(capture, 2s);
        std::printf("%-26s", kind.name);
        std::vector<double> ms;
        for (int r = 0; r < rounds; ++r) {
            const auto start = Clock::now();
            need(daemon_->set_default_sink(name), "default");
            auto got = first_sound(capture, start, 10s);
            ms.push_back(got ? std::chrono::duration<double, std::milli>(*got).count() : -1);
            std::printf(" %6.0f", ms.back());
            std::fflush(stdout);
            need(daemon_->set_default_sink("quiet"), "default");
            drain(capture, 2500ms);
        }
        std::sort(ms.begin(), ms.end());
        std::printf("   median %6.0f  %s\n", ms[ms.size() / 2], capture.status_line().c_str());
        done = true;
        keep.join();
    }
    return 0;
}

// Private_Clean + Private_Dirty of the whole process, in kB.
long private_kb() {
    std::ifstream in("/proc/self/smaps_rollup");
    long total = 0;
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("Private_Clean:") || line.starts_with("Private_Dirty:")) {
            total += std::atol(line.c_str() + line.find(':') + 1);
        }
    }
    return total;
}

int memory(int follows) {
    need(daemon_->load_null_sink("one", "One").has_value() && daemon_->load_null_sink("two", "Two").has_value(),
         "sinks");
    need(daemon_->play_sine("one", 440).has_value(), "sine");
    need(daemon_->set_default_sink("one"), "default");
    auto capture = open_default();
    // Warm: a first few follows and the allocator's first pools.
    for (int i = 0; i < 20; ++i) need(daemon_->set_default_sink(i % 2 ? "one" : "two"), "default");
    drain(capture, 3s);
    const long before = private_kb();
    for (int i = 0; i < follows; ++i) {
        need(daemon_->set_default_sink(i % 2 ? "one" : "two"), "default");
        drain(capture, 5ms);
    }
    drain(capture, 3s);
    const long after = private_kb();
    std::printf("%d follows: private memory %ld kB -> %ld kB (%+.2f kB a follow); %s\n", follows, before, after,
                static_cast<double>(after - before) / follows, capture.status_line().c_str());
    return 0;
}

bool records_from(const std::string& source, Clock::duration limit) {
    for (auto end = Clock::now() + limit; Clock::now() < end; std::this_thread::sleep_for(5ms)) {
        auto sources = daemon_->recorded_sources();
        if (sources && sources->size() == 1 && sources->front() == source) return true;
    }
    return false;
}

int close_changes(int tries) {
    const std::string sinks[] = {"a", "b", "c"};
    for (const auto& s : sinks) need(daemon_->load_null_sink(s, s).has_value(), "sink");
    need(daemon_->set_default_sink("a"), "default");
    auto capture = open_default();
    need(records_from("a.monitor", 2s), "the first recording");
    int stuck = 0;
    size_t current = 0;
    for (int i = 0; i < tries; ++i) {
        const std::string& middle = sinks[(current + 1) % 3];
        const std::string& last = sinks[(current + 2) % 3];
        const auto gap = std::chrono::microseconds(i * 1500 / std::max(tries - 1, 1));
        need(daemon_->set_default_sinks(middle, last, gap), "two changes");
        if (!records_from(last + ".monitor", 1s)) {
            ++stuck;
            auto on = daemon_->recorded_sources().value_or(std::vector<std::string>{});
            std::printf("try %d (%ld us apart): recording %s, not %s.monitor\n", i, static_cast<long>(gap.count()),
                        on.empty() ? "nothing" : on.front().c_str(), last.c_str());
            // Moves it on for the next try.
            need(daemon_->set_default_sink(middle), "default");
            need(daemon_->set_default_sink(last), "default");
            need(records_from(last + ".monitor", 2s), "a later change");
        }
        current = (current + 2) % 3;
        drain(capture, 1ms);
    }
    std::printf("%d of %d tries left the stream on another sink than the last default; %s\n", stuck, tries,
                capture.status_line().c_str());
    return 0;
}

// Runs `body` on a thread of its own at nice `nice` (the media thread's
// place when the process is lowered; the capture threads it starts inherit
// it) while `busy` threads spin at the normal priority.
template <typename Body>
void lowered_beside_busy(int busy, int nice, Body body) {
    BusyThreads spinners(busy);
    std::thread t([&] {
        if (nice != 0 && setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), nice) != 0) {
            std::perror("setpriority");
        }
        body();
    });
    t.join();
}

int formats(int switches, int apart_ms, int busy, int nice) {
    struct Sink {
        const char* name;
        unsigned channels, rate;
        const char* format;
    };
    // Pairs of the same format among others: a follow may land while the
    // capture builds its stream anew.
    const Sink sinks[] = {{"st48", 2, 48000, "float32le"},  {"st48b", 2, 48000, "float32le"},
                          {"s51", 6, 44100, "s16le"},       {"s51b", 6, 44100, "s16le"},
                          {"st96", 2, 96000, "s24le"},      {"mono", 1, 48000, "float32le"},
                          {"s71", 8, 48000, "float32le"}};
    const size_t n = std::size(sinks);
    for (const auto& s : sinks) {
        need(daemon_->load_null_sink(s.name, s.name, s.channels, s.rate, s.format).has_value(), "sink");
        need(daemon_->play_sine(s.name, 440).has_value(), "sine");
    }
    need(daemon_->set_default_sink(sinks[0].name), "default");
    // Each sink is kept at a low latency by a capture of its own, as a
    // sound card's period keeps it: a null sink that nothing records at a
    // low latency renders in blocks of up to 2 s, which a new stream's first
    // data wait for.
    std::vector<audiocap::AudioCapture> keepers;
    for (const auto& s : sinks) {
        auto environment = audiocap::CaptureEnvironment::system();
        environment.host = platform::audio::pulse_host(daemon_->server());
        auto opened = audiocap::AudioCapture::open(std::string("PulseAudio:sink:") + s.name, std::move(environment));
        need(opened.has_value(), "a keeping capture");
        keepers.push_back(std::move(*opened));
    }
    std::atomic<bool> done{false};
    std::thread keep([&] {
        std::vector<float> chunk(audiocap::kChunkSamples);
        for (; !done; std::this_thread::sleep_for(10ms)) {
            for (auto& k : keepers) {
                while (k.next_chunk(chunk)) {
                }
            }
        }
    });
    // Every sink plays, so any stretch without a chunk is the capture's.
    int missing = 0, waits = 0;
    std::set<std::string> statuses;
    std::string last_status;
    Clock::duration longest{}, longest_pull{};
    size_t stretches = 0;
    std::atomic<bool> switched{false};
    Clock::duration switching{};
    // The changes come from elsewhere, as a person's, at the normal priority.
    std::thread changer([&] {
        std::this_thread::sleep_for(2s);
        const auto started = Clock::now();
        auto next = started;
        size_t current = 0;
        uint32_t random = 12345;
        for (int i = 0; i < switches; ++i) {
            random = random * 1103515245u + 12345u;
            current = (current + 1 + (random >> 16) % (n - 1)) % n;
            // Over a connection of libpulse's own: pactl's start costs more
            // than the time between changes on a busy machine.
            const std::string name = sinks[current].name;
            need(daemon_->set_default_sinks(name, name, 0us), "default");
            next += std::chrono::milliseconds(apart_ms);
            std::this_thread::sleep_until(next);
        }
        switching = Clock::now() - started;
        switched = true;
    });
    lowered_beside_busy(busy, nice, [&] {
        auto capture = open_default();
        std::vector<float> chunk(audiocap::kChunkSamples);
        auto last_sound = Clock::now();
        bool was_missing = false;
        auto pull = [&] {
            const auto start = Clock::now();
            bool sound = false;
            while (capture.next_chunk(chunk)) sound = true;
            const auto now = Clock::now();
            longest_pull = std::max(longest_pull, now - start);
            if (sound) {
                if (now - last_sound > 500ms) ++stretches;
                longest = std::max(longest, now - last_sound);
                last_sound = now;
            }
            const bool is_missing = capture.device_missing();
            if (is_missing) ++missing;
            if (is_missing && !was_missing) ++waits;
            was_missing = is_missing;
            statuses.insert(capture.status_line());
        };
        drain(capture, 1s);
        last_sound = Clock::now();
        while (!switched) {
            pull();
            std::this_thread::sleep_for(10ms);
        }
        for (auto end = Clock::now() + 2s; Clock::now() < end; std::this_thread::sleep_for(10ms)) pull();
        last_status = capture.status_line();
    });
    changer.join();
    done = true;
    keep.join();
    auto ms = [](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
    std::printf(
        "%d switches %d ms apart (%.0f ms on average), pulls at nice %d beside %d busy threads: %d waits (%d pulls "
        "found the device missing); longest stretch without sound %.0f ms, %zu stretches over 0.5 s; longest pull "
        "%.0f ms; status at the end: %s\nstatuses seen:\n",
        switches, apart_ms, ms(switching) / switches, nice, busy, waits, missing, ms(longest), stretches,
        ms(longest_pull), last_status.c_str());
    for (const auto& s : statuses) std::printf("    %s\n", s.c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "gaps";
    const int count = argc > 2 ? std::atoi(argv[2]) : 0;
    auto started = PulseDaemon::start();
    if (!started) {
        std::fprintf(stderr, "pulseaudio: %s\n", started.error().c_str());
        return 1;
    }
    daemon_ = std::move(*started);
    int status = 2;
    if (mode == "gaps") status = gaps(count ? count : 5, argc > 3 && std::string(argv[3]) == "kept");
    if (mode == "memory") status = memory(count ? count : 1000);
    if (mode == "close") status = close_changes(count ? count : 300);
    if (mode == "formats") {
        auto arg = [&](int i, int otherwise) { return argc > i ? std::atoi(argv[i]) : otherwise; };
        status = formats(count ? count : 100, arg(3, 250), arg(4, 0), arg(5, 0));
    }
    daemon_.reset();
    return status;
}
