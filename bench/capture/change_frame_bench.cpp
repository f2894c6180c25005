// What one frame of a change costs this process, through the X11 layer on a
// private 1920x1080 Xvfb and through the screen-cast portal on a private
// 1920x1080 headless sway: a change is made (a 32x32 box, or the whole
// screen, in the other of two colours), then the frame that shows it is
// acquired, its changed areas copied into the staging texture and mapped,
// and the frame released. cpu_us is this process's processor time per frame
// (the request that makes the change included, a small part); server_us the
// display server's (Xvfb; sway, the portal and its backend), coarse: read it
// over many frames. Real time per frame includes the wait for the server.
#include <benchmark/benchmark.h>
#include <time.h>

#include <chrono>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "grab_session.h"
#include "platform/dxgi/portal.h"
#include "platform/dxgi/testing/wayland_desktop.h"

namespace {

namespace dx = platform::dxgi;

enum Layer : int64_t { X11, Portal };
enum Change : int64_t { Box, WholeScreen };

constexpr uint32_t kWidth = 1920, kHeight = 1080;
constexpr uint32_t kColours[2] = {0x204060, 0xC03020};
constexpr int kFrames = 300;

std::chrono::microseconds process_cpu() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return std::chrono::seconds(ts.tv_sec) + std::chrono::duration_cast<std::chrono::microseconds>(
                                                 std::chrono::nanoseconds(ts.tv_nsec));
}

// Acquires the next frame that came within a second, copies its changed
// areas and maps the staging texture; false when none came.
bool take_frame(dx::OutputDuplication& dup, dx::DeviceContext& context, dx::Texture2D& staging,
                std::vector<dx::WinRect>& rects) {
    auto frame = dup.acquire_next_frame(1000);
    if (!frame) return false;
    rects.resize(64);
    uint32_t required = 0;
    if (dup.get_frame_dirty_rects(rects, required) != platform::hresult::kOk) required = 0;
    rects.resize(required / sizeof(dx::WinRect));
    if (rects.empty()) rects.push_back(dx::WinRect{0, 0, static_cast<int32_t>(kWidth), static_cast<int32_t>(kHeight)});
    auto source = frame->resource->query_texture2d();
    if (source && *source) {
        context.unmap(staging);
        for (const dx::WinRect& r : rects) {
            const dx::Box box{static_cast<uint32_t>(r.left), static_cast<uint32_t>(r.top), 0,
                              static_cast<uint32_t>(r.right), static_cast<uint32_t>(r.bottom), 1};
            context.copy_subresource_region(staging, box.left, box.top, **source, box);
        }
        auto mapped = context.map(staging);
        if (mapped) benchmark::DoNotOptimize(mapped->data[0]);
    }
    return dup.release_frame() == platform::hresult::kOk;
}

struct PortalSession {
    std::unique_ptr<dx::testing::WaylandDesktop> desktop;
    std::unique_ptr<dx::testing::WaylandDesktop::EnvironmentScope> environment;
    dx::DeviceAndContext made;
    std::shared_ptr<dx::OutputDuplication> dup;
    std::shared_ptr<dx::Texture2D> staging;
};

std::expected<PortalSession, std::string> open_portal_session() {
    PortalSession s;
    auto desktop = dx::testing::WaylandDesktop::start({});
    if (!desktop) return std::unexpected(desktop.error());
    s.desktop = std::move(*desktop);
    s.environment = s.desktop->enter();
    if (auto shown = s.desktop->show_painter(kColours[0]); !shown) return std::unexpected(shown.error());
    auto factory = dx::portal_api()->create_dxgi_factory1();
    if (!factory) return std::unexpected("no portal factory");
    auto adapter = (*factory)->enum_adapters1(0);
    if (!adapter) return std::unexpected("no portal adapter");
    auto output = (*adapter)->enum_outputs(0);
    auto made = (*adapter)->d3d11_create_device();
    if (!output || !made) return std::unexpected("no output or device");
    s.made = *made;
    auto output1 = (*output)->query_output1();
    if (!output1) return std::unexpected("no output interface");
    auto dup = (*output1)->duplicate_output(*s.made.device);
    if (!dup) return std::unexpected("no duplication: " + platform::error_message(dup.error()));
    s.dup = *dup;
    dx::Texture2DDesc desc;
    desc.width = kWidth;
    desc.height = kHeight;
    desc.format = dx::format::B8G8R8A8_UNORM;
    desc.usage = dx::usage::STAGING;
    desc.cpu_access_flags = dx::CPU_ACCESS_READ;
    auto staging = s.made.device->create_texture2d(desc);
    if (!staging) return std::unexpected("no staging texture");
    s.staging = *staging;
    return s;
}

void BM_FrameOfAChange(benchmark::State& state) {
    const auto layer = static_cast<Layer>(state.range(0));
    const auto change = static_cast<Change>(state.range(1));
    const uint32_t w = change == Box ? 32 : kWidth, h = change == Box ? 32 : kHeight;
    std::vector<dx::WinRect> rects;
    std::chrono::microseconds cpu{}, server{};
    int turn = 0;

    if (layer == X11) {
        auto xvfb = dx::testing::Xvfb::start({kWidth, kHeight, 24});
        if (!xvfb) return state.SkipWithError(xvfb.error().c_str());
        auto session = bench::open_grab_session(std::move(*xvfb));
        if (!session) return state.SkipWithError(session.error().c_str());
        // The session holds its first frame for the grab benchmarks.
        (void)session->dup->release_frame();
        const auto server_before = session->xvfb->cpu_time();
        const auto before = process_cpu();
        for (auto _ : state) {
            session->xvfb->fill_rect(100, 100, w == kWidth ? kWidth - 100 : w, h == kHeight ? kHeight - 100 : h,
                                     kColours[++turn % 2]);
            if (!take_frame(*session->dup, *session->made.context, *session->staging, rects)) {
                return state.SkipWithError("no frame came");
            }
        }
        cpu = process_cpu() - before;
        server = session->xvfb->cpu_time() - server_before;
    } else {
        auto session = open_portal_session();
        if (!session) return state.SkipWithError(session.error().c_str());
        auto& desktop = *session->desktop;
        const auto server_before = desktop.compositor_cpu_time() + desktop.portal_cpu_time();
        const auto before = process_cpu();
        for (auto _ : state) {
            if (!desktop.paint(100, 100, w == kWidth ? kWidth - 100 : w, h == kHeight ? kHeight - 100 : h,
                               kColours[++turn % 2])) {
                return state.SkipWithError("the painter failed");
            }
            if (!take_frame(*session->dup, *session->made.context, *session->staging, rects)) {
                return state.SkipWithError("no frame came");
            }
        }
        cpu = process_cpu() - before;
        server = desktop.compositor_cpu_time() + desktop.portal_cpu_time() - server_before;
    }
    const auto per_frame = [&](std::chrono::microseconds t) {
        return benchmark::Counter(static_cast<double>(t.count()) / static_cast<double>(state.iterations()));
    };
    state.counters["cpu_us"] = per_frame(cpu);
    state.counters["server_us"] = per_frame(server);
    state.SetLabel(std::string(layer == X11 ? "X11 on Xvfb" : "portal on sway") + ", " +
                   (change == Box ? "32x32 box" : "most of the screen"));
}
BENCHMARK(BM_FrameOfAChange)
    ->ArgNames({"layer", "change"})
    ->ArgsProduct({{X11, Portal}, {Box, WholeScreen}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(kFrames);

}  // namespace
