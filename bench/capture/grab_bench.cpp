// A whole-screen grab of a private 1920x1080 Xvfb through the duplication
// layer (copy of the whole desktop into the staging texture, then the map
// that carries it out), on an idle server and while another client repaints
// the whole screen as fast as the server takes it. Real time: the grab waits
// for the server, not for our CPU.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "platform/dxgi/testing/screen_repainter.h"
#include "platform/dxgi/testing/xvfb.h"
#include "platform/dxgi/x11.h"

namespace {

namespace dx = platform::dxgi;

constexpr uint32_t kWidth = 1920, kHeight = 1080;

void BM_WholeScreenGrab(benchmark::State& state) {
    const bool busy = state.range(0) != 0;
    auto xvfb = dx::testing::Xvfb::start({kWidth, kHeight, 24});
    if (!xvfb) return state.SkipWithError(xvfb.error().c_str());
    std::unique_ptr<dx::testing::ScreenRepainter> repainter;
    if (busy) {
        auto started = dx::testing::ScreenRepainter::start((*xvfb)->display(), 0xFF0000, 0x0000FF);
        if (!started) return state.SkipWithError(started.error().c_str());
        repainter = std::move(*started);
    }
    auto factory = dx::x11_api((*xvfb)->display())->create_dxgi_factory1();
    if (!factory) return state.SkipWithError("no X11 factory");
    auto adapter = (*factory)->enum_adapters1(0);
    if (!adapter) return state.SkipWithError("no X11 adapter");
    auto output = (*adapter)->enum_outputs(0);
    auto made = (*adapter)->d3d11_create_device();
    if (!output || !made) return state.SkipWithError("no output or device");
    auto output5 = (*output)->query_output5();
    if (!output5 || !*output5) return state.SkipWithError("no newer output interface");
    static constexpr uint32_t kBgra[] = {dx::format::B8G8R8A8_UNORM};
    auto dup = (*output5)->duplicate_output1(*made->device, kBgra);
    dx::Texture2DDesc desc;
    desc.width = kWidth;
    desc.height = kHeight;
    desc.format = dx::format::B8G8R8A8_UNORM;
    desc.usage = dx::usage::STAGING;
    desc.cpu_access_flags = dx::CPU_ACCESS_READ;
    auto staging = made->device->create_texture2d(desc);
    if (!dup || !staging) return state.SkipWithError("no duplication or staging texture");
    // The first frame is held throughout: every iteration grabs the live screen.
    auto frame = (*dup)->acquire_next_frame(2000);
    if (!frame) return state.SkipWithError("no frame");
    auto texture = frame->resource->query_texture2d();
    if (!texture || !*texture) return state.SkipWithError("no desktop texture");

    for (auto _ : state) {
        made->context->copy_subresource_region(**staging, 0, 0, **texture, dx::Box{0, 0, 0, kWidth, kHeight, 1});
        auto mapped = made->context->map(**staging);
        if (!mapped) return state.SkipWithError("the map failed");
        benchmark::DoNotOptimize(mapped->data[0]);
        made->context->unmap(**staging);
    }
    (void)(*dup)->release_frame();
    state.SetLabel(busy ? "another client repainting" : "idle server");
}
BENCHMARK(BM_WholeScreenGrab)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace
