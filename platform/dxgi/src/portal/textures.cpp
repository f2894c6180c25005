// The textures of the portal's duplication: the held picture and staging
// copies in the process's memory.
#include <cstring>

#include "portal/objects.h"

namespace platform::dxgi::portal {
namespace {

// The fourth byte of a BGRx pixel means nothing: the copy makes it opaque,
// in the same pass (a loop the compiler turns into vector code).
void copy_opaque(uint8_t* to, const uint8_t* from, uint64_t pixels) {
    for (uint64_t i = 0; i < pixels; ++i) {
        uint32_t pixel;
        // The memcpy calls avoid unaligned 32-bit loads. The OR sets the word's high byte, which
        // is the fourth byte in memory on a little-endian host.
        std::memcpy(&pixel, from + i * 4, 4);
        pixel |= 0xFF000000u;
        std::memcpy(to + i * 4, &pixel, 4);
    }
}

}  // namespace

// The size follows the stream. The format is always BGRA, because BGRx copies are made opaque.
Texture2DDesc FrameTexture::get_desc() const {
    Texture2DDesc desc;
    desc.width = stream_.width();
    desc.height = stream_.height();
    desc.format = format::B8G8R8A8_UNORM;
    return desc;
}

// Accepts only what copy_subresource_region can fill and map can read: one-level, single-slice
// BGRA staging textures of nonzero size.
WinResult<std::shared_ptr<Texture2D>> PortalDevice::create_texture2d(const Texture2DDesc& desc) {
    if (desc.usage != usage::STAGING || desc.format != format::B8G8R8A8_UNORM || desc.width == 0 ||
        desc.height == 0 || desc.mip_levels != 1 || desc.array_size != 1) {
        return fail(hresult::kInvalidArg, "only BGRA staging textures can be made");
    }
    return std::make_shared<StagingTexture>(desc);
}

// Failures here cannot be returned. They are stored in pending_failure_, and the next map of any
// staging texture reports them.
void PortalContext::copy_subresource_region(Texture2D& dst, uint32_t dst_x, uint32_t dst_y, Texture2D& src,
                                            const Box& box) {
    auto* staging = dynamic_cast<StagingTexture*>(&dst);
    auto* frame = dynamic_cast<FrameTexture*>(&src);
    if (staging == nullptr || frame == nullptr) {
        pending_failure_ = hresult::kInvalidArg;
        return;
    }
    if (!frame->valid) {
        pending_failure_ = hresult::kDxgiInvalidCall;
        return;
    }
    const FrameView& view = frame->view();
    const Texture2DDesc into = staging->get_desc();
    // An inverted box gives a width or height of 0 and copies nothing.
    const uint64_t width = box.right > box.left ? box.right - box.left : 0;
    const uint64_t height = box.bottom > box.top ? box.bottom - box.top : 0;
    // The sums are 64-bit, so they cannot wrap. A box 100 wide at dst_x 1900 into a 1920-wide
    // texture fails because 2000 > 1920.
    if (box.right > view.width || box.bottom > view.height || dst_x + width > into.width ||
        dst_y + height > into.height) {
        pending_failure_ = hresult::kInvalidArg;
        return;
    }
    for (uint64_t y = 0; y < height; ++y) {
        const uint8_t* from = view.data + uint64_t{view.stride} * (box.top + y) + uint64_t{box.left} * 4;
        uint8_t* to = staging->data() + uint64_t{staging->row_pitch()} * (dst_y + y) + uint64_t{dst_x} * 4;
        if (view.padded) {
            copy_opaque(to, from, width);
        } else {
            std::memcpy(to, from, width * 4);
        }
    }
}

WinResult<MappedSubresource> PortalContext::map(Texture2D& texture) {
    auto* staging = dynamic_cast<StagingTexture*>(&texture);
    if (staging == nullptr) return fail(hresult::kInvalidArg, "only staging textures can be mapped");
    // A stored copy failure is reported once and then cleared, so the following map succeeds.
    if (pending_failure_ != hresult::kOk) {
        const HResult failure = pending_failure_;
        pending_failure_ = hresult::kOk;
        return fail(failure, "a copy into the texture failed");
    }
    const uint32_t pitch = staging->row_pitch();
    // The depth pitch is the row pitch times the height.
    return MappedSubresource{staging->data(), pitch, pitch * staging->get_desc().height};
}

}  // namespace platform::dxgi::portal
