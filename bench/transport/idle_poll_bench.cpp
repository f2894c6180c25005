// What the media thread pays for a wake with nothing to do: one receive on an
// empty socket that may not wait; one that waits 1 ms, the system's cost of
// a wait and a wake; and one media session poll that waits its shortest time
// (1 ms) and finds nothing. The CPU column is the cost per wake (the two that
// wait are timed by the wall clock); "allocs" counts heap allocations per
// wake (should be 0).
#include <alloc-counter/alloc_counter.h>
#include <transport/media_session.h>
#include <transport/udp_socket.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <vector>

namespace {

using namespace std::chrono_literals;

const base::SocketAddress kLoopback = base::SocketAddress::v4(127, 0, 0, 1, 0);

void EmptyReceive(benchmark::State& state) {
    auto socket = transport::udp_socket(kLoopback);
    if (!socket || !socket->set_receive_timeout(0ms)) {
        state.SkipWithError("no loopback socket");
        return;
    }
    std::vector<uint8_t> buffer(transport::kReceiveBufferBytes);
    const alloc_counter::AllocationCount allocations;
    for (auto _ : state) benchmark::DoNotOptimize(socket->receive(buffer));
    state.counters["allocs"] = benchmark::Counter(static_cast<double>(allocations.count()),
                                                  benchmark::Counter::kAvgIterations);
}
BENCHMARK(EmptyReceive);

// The floor under every idle wake: a receive that waits its 1 ms for nothing.
void EmptyWait(benchmark::State& state) {
    auto socket = transport::udp_socket(kLoopback);
    if (!socket || !socket->set_receive_timeout(1ms)) {
        state.SkipWithError("no loopback socket");
        return;
    }
    std::vector<uint8_t> buffer(transport::kReceiveBufferBytes);
    for (auto _ : state) benchmark::DoNotOptimize(socket->receive(buffer));
}
BENCHMARK(EmptyWait)->UseRealTime();

// A session whose room never answers: nothing arrives and the engine has no
// timer due, as between two frames of a still screen.
void IdleSessionPoll(benchmark::State& state) {
    auto created = transport::MediaSession::create(base::SocketAddress::v4(127, 0, 0, 1, 9),
                                                   {base::VideoCodec::Vp8}, 1, false);
    if (!created) {
        state.SkipWithError("no media session");
        return;
    }
    transport::MediaSession& session = created->first;
    std::vector<transport::TransportEvent> events;
    (void)session.poll(base::now(), events);  // warm
    const alloc_counter::AllocationCount allocations;
    for (auto _ : state) {
        if (!session.poll(base::now(), events)) state.SkipWithError("poll failed");
        events.clear();
    }
    state.counters["allocs"] = benchmark::Counter(static_cast<double>(allocations.count()),
                                                  benchmark::Counter::kAvgIterations);
}
// Each poll waits 1 ms: time the loop by the wall clock, read the CPU column.
BENCHMARK(IdleSessionPoll)->UseRealTime();

}  // namespace
