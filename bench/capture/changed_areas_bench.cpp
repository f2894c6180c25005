// What a grab of the changed areas costs through the duplication layer, on a
// private Xvfb at 1920x1080 and 3840x2160: one 32x32 box (a clock), two in
// opposite corners (a clock and a blinking cursor), a tall narrow box (a
// window 830x1508 at 4K, scaled with the screen), the whole screen. Each is
// grabbed as the layer groups the boxes now, into spans of rows ("spans"),
// and as it grabbed them before, one span of whole rows from the first box's
// top to the last box's bottom ("merged rows"); for the tall narrow box that
// is how a narrow span of more than 1 MiB was grabbed before, so its two rows
// give the gain of grabbing it by its columns. The "bands" rows run under a
// kernel.shmmax of 16 MiB in a private IPC namespace, where no segment holds
// a 4K screen (root only; skipped elsewhere). Real time per grab, and the X
// server's processor time per grab (xserver_us, its /proc ticks over the
// run: coarse, read it over many grabs).
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "grab_session.h"
#include "platform/dxgi/testing/shm_limit.h"

namespace {

namespace dx = platform::dxgi;

enum Areas : int64_t { OneBox, TwoCorners, TallNarrow, WholeScreen };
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
        case TallNarrow: {
            // 830x1508 from (1500, 300) at 4K.
            const auto at_4k = [height](uint32_t v) { return v * height / 2160; };
            return {dx::Box{at_4k(1500), at_4k(300), 0, at_4k(1500 + 830), at_4k(300 + 1508), 1}};
        }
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
    auto session = bench::open_grab_session(std::move(*xvfb));
    if (!session) return state.SkipWithError(session.error().c_str());
    auto& context = *session->made.context;

    const std::vector<dx::Box> boxes = boxes_of(areas, width, height);
    const std::vector<dx::Box> copies = way == MergedRows ? merged_rows(boxes, width) : boxes;
    const auto server_before = session->xvfb->cpu_time();
    for (auto _ : state) {
        for (const dx::Box& box : copies) {
            context.copy_subresource_region(*session->staging, box.left, box.top, *session->desktop, box);
        }
        auto mapped = context.map(*session->staging);
        if (!mapped) return state.SkipWithError("the map failed");
        benchmark::DoNotOptimize(mapped->data[0]);
        context.unmap(*session->staging);
    }
    const auto server = session->xvfb->cpu_time() - server_before;
    state.counters["xserver_us"] = benchmark::Counter(
        static_cast<double>(server.count()) / static_cast<double>(state.iterations()));
    (void)session->dup->release_frame();
    static const char* const kAreas[] = {"one box", "two corners", "tall narrow", "whole screen"};
    state.SetLabel(std::string(kAreas[areas]) + ", " + (way == MergedRows ? "merged rows" : "spans") +
                   (memory == Bands ? ", bands under a 16 MiB shmmax" : ""));
}
BENCHMARK(BM_ChangedAreasGrab)
    ->ArgNames({"height", "areas", "way", "memory"})
    ->ArgsProduct({{1080, 2160}, {OneBox, TwoCorners, TallNarrow, WholeScreen}, {MergedRows, Spans}, {Shared}})
    ->ArgsProduct({{2160}, {OneBox, TwoCorners, TallNarrow, WholeScreen}, {Spans}, {Bands}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(1.0);

}  // namespace
