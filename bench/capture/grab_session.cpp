/*
 * Opens a duplication session over the given Xvfb: the X11 factory, its first adapter and output,
 * a device, and a duplication offered only BGRA. A CPU-readable staging texture is sized from the
 * duplication's mode, then the first frame is acquired and its texture kept as the desktop; that
 * frame stays held, so callers release it before acquiring another. Any failing step returns a
 * message instead of a session.
 */
#include "grab_session.h"

#include "platform/dxgi/x11.h"

namespace bench {

namespace dx = platform::dxgi;

std::expected<GrabSession, std::string> open_grab_session(std::unique_ptr<dx::testing::Xvfb> xvfb) {
    GrabSession s;
    s.xvfb = std::move(xvfb);
    auto factory = dx::x11_api(s.xvfb->display())->create_dxgi_factory1();
    if (!factory) return std::unexpected("no X11 factory");
    s.factory = *factory;
    auto adapter = s.factory->enum_adapters1(0);
    if (!adapter) return std::unexpected("no X11 adapter");
    auto output = (*adapter)->enum_outputs(0);
    auto made = (*adapter)->d3d11_create_device();
    if (!output || !made) return std::unexpected("no output or device");
    s.made = *made;
    auto output5 = (*output)->query_output5();
    if (!output5 || !*output5) return std::unexpected("no newer output interface");
    // The one format offered is the one the staging texture uses.
    static constexpr uint32_t kBgra[] = {dx::format::B8G8R8A8_UNORM};
    auto dup = (*output5)->duplicate_output1(*s.made.device, kBgra);
    if (!dup) return std::unexpected("no duplication");
    s.dup = *dup;
    // Sizing from the mode, not constants, lets one helper serve both 1080 and 2160 servers.
    const dx::ModeDesc mode = s.dup->get_desc().mode_desc;
    dx::Texture2DDesc desc;
    desc.width = mode.width;
    desc.height = mode.height;
    desc.format = dx::format::B8G8R8A8_UNORM;
    desc.usage = dx::usage::STAGING;
    desc.cpu_access_flags = dx::CPU_ACCESS_READ;
    auto staging = s.made.device->create_texture2d(desc);
    if (!staging) return std::unexpected("no staging texture: " + platform::error_message(staging.error()));
    s.staging = *staging;
    // Waits up to 2000 ms for the first frame.
    auto frame = s.dup->acquire_next_frame(2000);
    if (!frame) return std::unexpected("no frame");
    auto desktop = frame->resource->query_texture2d();
    if (!desktop || !*desktop) return std::unexpected("no desktop texture");
    s.desktop = *desktop;
    return s;
}

}  // namespace bench
