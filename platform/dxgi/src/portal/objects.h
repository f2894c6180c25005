#pragma once
// The portal's objects behind the duplication interface, shared by its
// sources: textures in the process's memory and the copies between them.
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/dxgi/dxgi.h"
#include "platform/dxgi/portal.h"
#include "portal/stream.h"

namespace platform::dxgi::portal {

// What every open of one Api shares: the options, the size of the last
// screen shared, which the output reports until the next one is chosen, and
// whether a screen was shared at all (a re-open).
struct Shared {
    PortalOptions options;
    uint32_t last_width = 0;
    uint32_t last_height = 0;
    bool shared_before = false;
};

// The chosen screen as one duplication found it; its monitor reads it.
struct ScreenInfo {
    uint32_t stream_width = 0;
    int32_t logical_width = 0;
};

// A staging texture: memory of its own, rows packed, kept between frames.
class StagingTexture final : public Texture2D {
public:
    explicit StagingTexture(const Texture2DDesc& desc)
        : desc_(desc), pixels_(size_t{desc.width} * 4 * desc.height) {}
    Texture2DDesc get_desc() const override { return desc_; }
    uint8_t* data() { return pixels_.data(); }
    uint32_t row_pitch() const { return desc_.width * 4; }

private:
    Texture2DDesc desc_;
    std::vector<uint8_t> pixels_;
};

// The picture of the frame held: readable only while it is.
class FrameTexture final : public Texture2D {
public:
    explicit FrameTexture(const VideoStream& stream) : stream_(stream) {}
    Texture2DDesc get_desc() const override;
    const FrameView& view() const { return stream_.view(); }
    bool valid = false;

private:
    const VideoStream& stream_;
};

class PortalDevice final : public Device {
public:
    WinResult<std::shared_ptr<Texture2D>> create_texture2d(const Texture2DDesc& desc) override;
};

// Copies run at once, from the held picture into a staging texture; a
// failed copy shows at the next map, as with a real device.
class PortalContext final : public DeviceContext {
public:
    void copy_subresource_region(Texture2D& dst, uint32_t dst_x, uint32_t dst_y, Texture2D& src,
                                 const Box& box) override;
    WinResult<MappedSubresource> map(Texture2D& texture) override;
    void unmap(Texture2D&) override {}

private:
    HResult pending_failure_ = hresult::kOk;
};

// Opens a portal session on the screen the person picks (or the restore
// token names) and its stream: the duplication of the portal's one output.
WinResult<std::shared_ptr<OutputDuplication>> duplicate_screen(Shared& shared, ScreenInfo& screen);

}  // namespace platform::dxgi::portal
