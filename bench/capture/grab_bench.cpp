// A whole-screen grab of a private 1920x1080 Xvfb through the duplication
// layer (copy of the whole desktop into the staging texture, then the map
// that carries it out), on an idle server and while another client repaints
// the whole screen as fast as the server takes it. Real time: the grab waits
// for the server, not for our CPU.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "grab_session.h"
#include "platform/dxgi/testing/screen_repainter.h"

namespace {

namespace dx = platform::dxgi;

constexpr uint32_t kWidth = 1920, kHeight = 1080;

void BM_WholeScreenGrab(benchmark::State& state) {
    const bool busy = state.range(0) != 0;
    auto xvfb = dx::testing::Xvfb::start({kWidth, kHeight, 24});
    if (!xvfb) return state.SkipWithError(xvfb.error().c_str());
    auto session = bench::open_grab_session(std::move(*xvfb));
    if (!session) return state.SkipWithError(session.error().c_str());
    auto& context = *session->made.context;
    // Made after the session, so it stops before the server does.
    std::unique_ptr<dx::testing::ScreenRepainter> repainter;
    if (busy) {
        auto started = dx::testing::ScreenRepainter::start(session->xvfb->display(), 0xFF0000, 0x0000FF);
        if (!started) return state.SkipWithError(started.error().c_str());
        repainter = std::move(*started);
    }

    for (auto _ : state) {
        context.copy_subresource_region(*session->staging, 0, 0, *session->desktop,
                                        dx::Box{0, 0, 0, kWidth, kHeight, 1});
        auto mapped = context.map(*session->staging);
        if (!mapped) return state.SkipWithError("the map failed");
        benchmark::DoNotOptimize(mapped->data[0]);
        context.unmap(*session->staging);
    }
    (void)session->dup->release_frame();
    state.SetLabel(busy ? "another client repainting" : "idle server");
}
BENCHMARK(BM_WholeScreenGrab)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace
