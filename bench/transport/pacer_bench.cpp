// Pacer accuracy at 25 Mbit/s: a 1.5 MB keyframe in 1200-byte datagrams with
// retransmissions mixed in, after an idle period. Reports the achieved rate
// against the target, the largest burst right after idle, and the heap
// allocations made once the pacer is warm (all should be: rate within 1 %,
// burst 1, allocations 0).
#include <transport/pacer.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <new>
#include <thread>
#include <vector>

namespace {
std::atomic<uint64_t> g_allocations{0};
}

// g++ cannot see that this operator new pairs with the free() below.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t size) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using namespace std::chrono_literals;

constexpr size_t kDatagram = 1200;
constexpr size_t kKeyframePackets = 1'500'000 / kDatagram;
const base::SocketAddress kRoom = base::SocketAddress::v4(127, 0, 0, 1, 47802);

std::vector<uint8_t> rtp(uint8_t pt) {
    std::vector<uint8_t> d(kDatagram, 0);
    d[0] = 0x80;
    d[1] = pt;
    return d;
}

struct Round {
    double seconds = 0;
    uint64_t bytes = 0;
    size_t burst_after_idle = 0;
    uint64_t allocations = 0;
};

// One keyframe (plus a retransmission every 50 packets) through the pacer,
// driven by `clock` and paced every `step`.
template <typename Clock>
Round run_round(transport::Pacer& pacer, Clock&& clock, base::Duration step, const std::vector<uint8_t>& video,
                const std::vector<uint8_t>& rtx) {
    Round round;
    base::Instant start = clock();
    uint64_t before = g_allocations.load();
    for (size_t i = 0; i < kKeyframePackets; ++i) {
        pacer.enqueue(video, kRoom, transport::PacketKind::Video, start);
        if (i % 50 == 0) pacer.enqueue(rtx, kRoom, transport::PacketKind::Retransmission, start);
    }
    base::Instant first{}, last{};
    size_t sent = 0;
    bool first_pass = true;
    while (pacer.has_queued()) {
        // The first pass runs at the instant the keyframe arrived.
        base::Instant now = first_pass ? start : clock();
        size_t in_pass = 0;
        pacer.pace(now, [&](std::span<const uint8_t> bytes, const base::SocketAddress&) {
            if (sent++ == 0) first = now;
            last = now;
            round.bytes += bytes.size();
            ++in_pass;
        });
        if (first_pass) round.burst_after_idle = in_pass;
        first_pass = false;
        (void)step;
    }
    round.allocations = g_allocations.load() - before;
    // The last datagram's own transmission time completes the span.
    round.seconds = std::chrono::duration<double>(last - first).count() + kDatagram * 8.0 / transport::kPacingRateBps;
    return round;
}

void report(benchmark::State& state, double seconds, uint64_t bytes, size_t burst, uint64_t warm_allocations) {
    double rate = static_cast<double>(bytes) * 8.0 / seconds;
    state.counters["rate_Mbps"] = rate / 1e6;
    state.counters["rate_error_pct"] = (rate / transport::kPacingRateBps - 1.0) * 100.0;
    state.counters["burst_after_idle"] = static_cast<double>(burst);
    state.counters["warm_allocations"] = static_cast<double>(warm_allocations);
}

// Simulated clock, 1 ms steps as the media thread's poll would give.
void BM_PacerKeyframeSimulated(benchmark::State& state) {
    auto video = rtp(96), rtx = rtp(97);
    base::Instant t{};
    transport::Pacer pacer(t);
    pacer.set_payload_types(96, 97);
    auto clock = [&] { return t += 1ms; };
    run_round(pacer, clock, 1ms, video, rtx);  // warm up
    double seconds = 0;
    uint64_t bytes = 0, allocations = 0;
    size_t burst = 0;
    for (auto _ : state) {
        t += 60s;  // idle
        Round round = run_round(pacer, clock, 1ms, video, rtx);
        seconds += round.seconds;
        bytes += round.bytes;
        burst = std::max(burst, round.burst_after_idle);
        allocations += round.allocations;
    }
    report(state, seconds, bytes, burst, allocations);
}
BENCHMARK(BM_PacerKeyframeSimulated)->Unit(benchmark::kMillisecond);

// The real monotonic clock, polled as fast as the loop goes.
void BM_PacerKeyframeWallClock(benchmark::State& state) {
    auto video = rtp(96), rtx = rtp(97);
    transport::Pacer pacer(base::now());
    pacer.set_payload_types(96, 97);
    auto clock = [] { return base::now(); };
    run_round(pacer, clock, 0ms, video, rtx);  // warm up
    double seconds = 0;
    uint64_t bytes = 0, allocations = 0;
    size_t burst = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::this_thread::sleep_for(20ms);  // idle
        state.ResumeTiming();
        Round round = run_round(pacer, clock, 0ms, video, rtx);
        seconds += round.seconds;
        bytes += round.bytes;
        burst = std::max(burst, round.burst_after_idle);
        allocations += round.allocations;
    }
    report(state, seconds, bytes, burst, allocations);
}
BENCHMARK(BM_PacerKeyframeWallClock)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
