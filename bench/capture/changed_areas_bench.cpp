// What a grab of the changed areas costs through the duplication layer, on a
// private Xvfb at 1920x1080 and 3840x2160: one 32x32 box (a clock), two in
// opposite corners (a clock and a blinking cursor), the whole screen. Each
// is grabbed as the layer groups the boxes now, into spans of rows ("spans"),
// and as it grabbed them before, one span of whole rows from the first box's
// top to the last box's bottom ("merged rows"). The "bands" rows run under a
// kernel.shmmax of 16 MiB in a private IPC namespace, where no segment holds
// a 4K screen (root only; skipped elsewhere). Real time per grab, and the X
// server's processor time per grab (xserver_us, its /proc ticks over the
// run: coarse, read it over many grabs).
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "platform/dxgi/testing/shm_limit.h"
#include "platform/dxgi/testing/xvfb.h"
#include "platform/dxgi/x11.h"

namespace {

namespace dx = platform::dxgi;

enum Areas : int64_t { OneBox, TwoCorners, WholeScreen };
enum Way : int64_t { MergedRows, Spans };
enum Memory : int64_t { Shared, Bands };

constexpr uint32_t kBox = 32;

std::vector<dx::Box> boxes_of(Areas areas, uint32_t width, uint32_t height) {
    const dx::Box bottom_right{width - kBox, height - kBox, 0, width, height, 1};
    switch (areas) {
        case OneBox:
            return {bottom_right};
        case TwoCorners:
            return {dx::Box{0, 0, 0, kBox, kBox, 1}, bottom_right};
        case WholeScreen:
            break;
    }
    return {dx::Box{0, 0, 0, width, height, 1}};
}

// The old grab: all the rows from the first box's top to the last's bottom.
std::vector<dx::Box> merged_rows(const std::vector<dx::Box>& boxes, uint32_t width) {
    dx::Box rows{0, boxes.front().top, 0, width, boxes.front().bottom, 1};
    for (const dx::Box& box : boxes) {
        rows.top = std::min(rows.top, box.top);
        rows.bottom = std::max(rows.bottom, box.bottom);
    }
    return {rows};
}

void BM_ChangedAreasGrab(benchmark::State& state) {
    const uint32_t height = static_cast<uint32_t>(state.range(0));
    const uint32_t width = height * 16 / 9;
    const auto areas = static_cast<Areas>(state.range(1));
    const auto way = static_cast<Way>(state.range(2));
    const auto memory = static_cast<Memory>(state.range(3));
    std::unique_ptr<dx::testing::ShmLimit> limit;
    if (memory == Bands) {
        auto entered = dx::testing::ShmLimit::enter(16u << 20);
        if (!entered) return state.SkipWithError(("no private IPC namespace: " + entered.error()).c_str());
        limit = std::move(*entered);
    }
    auto xvfb = dx::testing::Xvfb::start({width, height, 24});
    if (!xvfb) return state.SkipWithError(xvfb.error().c_str());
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
    desc.width = width;
    desc.height = height;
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

    const std::vector<dx::Box> boxes = boxes_of(areas, width, height);
    const std::vector<dx::Box> copies = way == MergedRows ? merged_rows(boxes, width) : boxes;
    const auto server_before = (*xvfb)->cpu_time();
    for (auto _ : state) {
        for (const dx::Box& box : copies) {
            made->context->copy_subresource_region(**staging, box.left, box.top, **texture, box);
        }
        auto mapped = made->context->map(**staging);
        if (!mapped) return state.SkipWithError("the map failed");
        benchmark::DoNotOptimize(mapped->data[0]);
        made->context->unmap(**staging);
    }
    const auto server = (*xvfb)->cpu_time() - server_before;
    state.counters["xserver_us"] = benchmark::Counter(
        static_cast<double>(server.count()) / static_cast<double>(state.iterations()));
    (void)(*dup)->release_frame();
    static const char* const kAreas[] = {"one box", "two corners", "whole screen"};
    state.SetLabel(std::string(kAreas[areas]) + ", " + (way == MergedRows ? "merged rows" : "spans") +
                   (memory == Bands ? ", bands under a 16 MiB shmmax" : ""));
}
BENCHMARK(BM_ChangedAreasGrab)
    ->ArgNames({"height", "areas", "way", "memory"})
    ->ArgsProduct({{1080, 2160}, {OneBox, TwoCorners, WholeScreen}, {MergedRows, Spans}, {Shared}})
    ->ArgsProduct({{2160}, {OneBox, TwoCorners, WholeScreen}, {Spans}, {Bands}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(1.0);

}  // namespace
