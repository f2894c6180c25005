// The textures of the X11 device: the desktop area a frame hands out, the
// staging textures the CPU reads, and the context that copies between them.
// A copy grabs the screen with XShm, straight into the staging texture where
// its memory is shared with the server, else through a band of rows.
#include <X11/Xutil.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "x11/objects.h"

namespace platform::dxgi::x11 {
namespace {

bool box_inside(const Box& box, uint32_t width, uint32_t height) {
    return box.left < box.right && box.top < box.bottom && box.right <= width && box.bottom <= height &&
           box.front == 0 && box.back == 1;
}

// The band a grab passes through where the whole texture can't be shared:
// about this much, and at least one row.
constexpr size_t kBandBytes = 1024 * 1024;

}  // namespace

WinResult<std::unique_ptr<ShmSegment>> ShmSegment::attach(std::shared_ptr<Connection> connection, size_t bytes) {
    std::unique_ptr<ShmSegment> segment(new ShmSegment());
    segment->connection_ = std::move(connection);
    segment->size_ = bytes;
    segment->info_.shmid = shmget(IPC_PRIVATE, std::max<size_t>(bytes, 1), IPC_CREAT | 0600);
    if (segment->info_.shmid < 0) return fail(hresult::kOutOfMemory, "no shared memory for the screen grab");
    segment->info_.shmaddr = static_cast<char*>(shmat(segment->info_.shmid, nullptr, 0));
    // Marked for removal at once: it goes when the last user detaches.
    shmctl(segment->info_.shmid, IPC_RMID, nullptr);
    if (segment->info_.shmaddr == reinterpret_cast<char*>(-1)) {
        segment->info_.shmaddr = nullptr;
        return fail(hresult::kOutOfMemory, "no shared memory for the screen grab");
    }
    segment->info_.readOnly = False;
    XShmAttach(segment->connection_->display(), &segment->info_);
    if (segment->connection_->sync_and_take_error() != 0) {
        return fail(hresult::kDxgiUnsupported, "the X server can't share memory with this process");
    }
    segment->attached_ = true;
    return segment;
}

ShmSegment::~ShmSegment() {
    if (attached_ && !connection_->dead()) {
        XShmDetach(connection_->display(), &info_);
        XSync(connection_->display(), False);
        take_x_error();
    }
    if (info_.shmaddr) shmdt(info_.shmaddr);
}

Texture2DDesc DesktopTexture::get_desc() const {
    Texture2DDesc desc;
    desc.width = geometry_.width;
    desc.height = geometry_.height;
    desc.format = format::B8G8R8A8_UNORM;
    return desc;
}

HResult DesktopTexture::grab(ShmSegment& segment, size_t offset, uint32_t x, uint32_t y, uint32_t width,
                             uint32_t height) {
    Display* display = connection_->display();
    // An image header over the segment from `offset`: the server writes the
    // area's rows packed from there.
    XImage* image = XShmCreateImage(display, DefaultVisual(display, connection_->screen()),
                                    DefaultDepth(display, connection_->screen()), ZPixmap,
                                    reinterpret_cast<char*>(segment.data() + offset), &segment.info(), width, height);
    if (image == nullptr) return hresult::kOutOfMemory;
    const bool ok = image->bytes_per_line == static_cast<int>(size_t{width} * 4) &&
                    XShmGetImage(display, connection_->root(), image, geometry_.x + static_cast<int>(x),
                                 geometry_.y + static_cast<int>(y), AllPlanes);
    image->data = nullptr;  // the segment is not the image's to free
    XDestroyImage(image);
    const int error = take_x_error();
    if (connection_->dead()) return hresult::kDxgiDeviceRemoved;
    // The screen shrank under the grab: the next acquisition reports the change.
    if (!ok || error != 0) return hresult::kDxgiAccessLost;
    return hresult::kOk;
}

HResult DesktopTexture::grab_through(ShmSegment& band, StagingTexture& dst, const Box& span) {
    const uint32_t width = span.right - span.left;
    const size_t span_row_bytes = size_t{width} * 4;
    const uint32_t band_rows =
        static_cast<uint32_t>(std::min<size_t>(band.size() / span_row_bytes, span.bottom - span.top));
    if (band_rows == 0) return hresult::kDxgiInvalidCall;
    for (uint32_t top = span.top; top < span.bottom; top += band_rows) {
        const uint32_t rows = std::min(band_rows, span.bottom - top);
        if (HResult result = grab(band, 0, span.left, top, width, rows); failed(result)) return result;
        for (uint32_t row = 0; row < rows; ++row) {
            std::memcpy(dst.data() + size_t{dst.row_pitch()} * (top + row) + size_t{span.left} * 4,
                        band.data() + span_row_bytes * row, span_row_bytes);
        }
    }
    return hresult::kOk;
}

HResult DesktopTexture::grab_span(StagingTexture& dst, const Box& span) {
    if (connection_->dead()) return hresult::kDxgiDeviceRemoved;
    ShmSegment* band_or_whole = dst.whole() ? dst.whole() : dst.band();
    if (!valid || band_or_whole == nullptr || band_or_whole->connection() != connection_) {
        return hresult::kDxgiInvalidCall;
    }
    const size_t row_bytes = size_t{geometry_.width} * 4;
    if (dst.row_pitch() != row_bytes || span.top >= span.bottom || span.bottom > dst.get_desc().height ||
        span.left >= span.right || span.right > geometry_.width) {
        return hresult::kDxgiInvalidCall;
    }
    if (dst.whole() == nullptr) return grab_through(*dst.band(), dst, span);
    // A span of at most half the width costs the server at most half as much
    // as its whole rows, for one copy here of what it grabbed, however tall
    // it is; the band holds it whole, so it is still one request.
    const uint32_t width = span.right - span.left, rows = span.bottom - span.top;
    const size_t span_bytes = size_t{width} * 4 * rows;
    if (size_t{width} * 2 <= geometry_.width) {
        if (ShmSegment* band = dst.band(); band && band->size() >= span_bytes) return grab_through(*band, dst, span);
    }
    return grab(*dst.whole(), row_bytes * span.top, 0, span.top, geometry_.width, rows);
}

StagingTexture::StagingTexture(const Texture2DDesc& desc, uint32_t row_pitch, std::unique_ptr<ShmSegment> whole)
    : desc_(desc), row_pitch_(row_pitch), whole_(std::move(whole)), own_(nullptr, std::free) {}

StagingTexture::StagingTexture(const Texture2DDesc& desc, uint32_t row_pitch, std::unique_ptr<ShmSegment> band,
                               std::unique_ptr<uint8_t[], void (*)(void*)> own)
    : desc_(desc), row_pitch_(row_pitch), band_(std::move(band)), own_(std::move(own)) {}

ShmSegment* StagingTexture::band() {
    if (band_ || band_refused_ || !whole_) return band_.get();
    // Room for the largest span grabbed by its columns, half the width down
    // every row: pages the server never writes cost no memory.
    auto made = ShmSegment::attach(whole_->connection(), size_t{desc_.width / 2} * 4 * desc_.height);
    if (made) band_ = std::move(*made);
    band_refused_ = !made;
    return band_.get();
}

WinResult<std::shared_ptr<Texture2D>> X11Device::create_texture2d(const Texture2DDesc& desc) {
    if (desc.format != format::B8G8R8A8_UNORM || desc.usage != usage::STAGING ||
        (desc.cpu_access_flags & CPU_ACCESS_READ) == 0 || desc.mip_levels != 1 || desc.array_size != 1 ||
        desc.width == 0 || desc.height == 0) {
        return fail(hresult::kInvalidArg, "only CPU-readable BGRA staging textures are made here");
    }
    // Rows without padding, as the server packs the image it writes.
    const uint64_t pitch = uint64_t{desc.width} * 4;
    if (pitch > UINT32_MAX) return fail(hresult::kOutOfMemory, "the texture is too wide");
    const size_t bytes = static_cast<size_t>(pitch * desc.height);
    auto whole = ShmSegment::attach(connection_, bytes);
    if (whole) return std::make_shared<StagingTexture>(desc, static_cast<uint32_t>(pitch), std::move(*whole));
    if (whole.error().code != hresult::kOutOfMemory) return std::unexpected(whole.error());
    // An administrator's limit on segments (kernel.shmmax, shmall) can refuse
    // one as large as the screen: the texture then keeps its own memory and
    // grabs pass through a band of rows.
    auto band = ShmSegment::attach(connection_, std::clamp<size_t>(kBandBytes / pitch, 1, desc.height) * pitch);
    if (!band) return std::unexpected(band.error());
    // Zeroed lazily by the system, as a fresh segment is.
    std::unique_ptr<uint8_t[], void (*)(void*)> own(static_cast<uint8_t*>(std::calloc(bytes, 1)), std::free);
    if (!own) return fail(hresult::kOutOfMemory, "no memory for the staging texture");
    return std::make_shared<StagingTexture>(desc, static_cast<uint32_t>(pitch), std::move(*band), std::move(own));
}

void X11Context::copy_subresource_region(Texture2D& dst, uint32_t dst_x, uint32_t dst_y, Texture2D& src,
                                         const Box& box) {
    auto* to = dynamic_cast<StagingTexture*>(&dst);
    auto* from = dynamic_cast<DesktopTexture*>(&src);
    if (to == nullptr || from == nullptr || to->mapped) {
        if (pending_failure_ == hresult::kOk) pending_failure_ = hresult::kDxgiInvalidCall;
        return;
    }
    const Texture2DDesc s = from->get_desc(), d = to->get_desc();
    // Like the real call, a box outside either texture copies nothing.
    if (!box_inside(box, s.width, s.height) || dst_x > d.width || dst_y > d.height ||
        box.right - box.left > d.width - dst_x || box.bottom - box.top > d.height - dst_y) {
        return;
    }
    // Whole desktop rows land in place: a box goes to its own position in a
    // texture as wide as the desktop, as every capture copy does.
    if (dst_x != box.left || dst_y != box.top || d.width != s.width) {
        if (pending_failure_ == hresult::kOk) pending_failure_ = hresult::kInvalidArg;
        return;
    }
    if (to->pending_source.get() != from) {
        run_pending(*to);
        to->pending_source = from->shared_from_this();
    }
    to->pending_boxes.push_back(box);
}

void X11Context::run_pending(StagingTexture& staging) {
    if (!staging.pending_source) return;
    const std::shared_ptr<DesktopTexture> source = std::exchange(staging.pending_source, nullptr);
    group_into_spans(staging.pending_boxes, staging.row_pitch(), spans_);
    staging.pending_boxes.clear();
    for (const Box& span : spans_) {
        const HResult result = source->grab_span(staging, span);
        if (failed(result)) {
            if (pending_failure_ == hresult::kOk) pending_failure_ = result;
            return;
        }
    }
}

WinResult<MappedSubresource> X11Context::map(Texture2D& texture) {
    auto* staging = dynamic_cast<StagingTexture*>(&texture);
    if (staging == nullptr) return fail(hresult::kInvalidArg, "only staging textures can be mapped");
    if (staging->mapped) return fail(hresult::kInvalidArg, "the texture is mapped already");
    run_pending(*staging);
    if (HResult failure = std::exchange(pending_failure_, hresult::kOk); failed(failure)) return fail(failure);
    staging->mapped = true;
    const uint64_t depth_pitch = uint64_t{staging->row_pitch()} * staging->get_desc().height;
    return MappedSubresource{staging->data(), staging->row_pitch(),
                             static_cast<uint32_t>(std::min<uint64_t>(depth_pitch, UINT32_MAX))};
}

void X11Context::unmap(Texture2D& texture) {
    if (auto* staging = dynamic_cast<StagingTexture*>(&texture)) staging->mapped = false;
}

}  // namespace platform::dxgi::x11
