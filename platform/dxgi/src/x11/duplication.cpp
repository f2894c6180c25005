// Duplication of one monitor over X11: XDamage says where the screen was
// drawn, XShm grabs those areas, XRandR events lose the duplication.
#include <X11/Xutil.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xrandr.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstring>
#include <utility>

#include "x11/objects.h"

namespace platform::dxgi::x11 {
namespace {

constexpr uint32_t kInfinite = 0xFFFFFFFFu;
constexpr long long kMonitorCheckMs = 250;

// The grab's shared segment: a band of whole screen rows about this large,
// not the whole screen, which the staging texture holds already.
constexpr size_t kGrabBandBytes = 1024 * 1024;

size_t grab_segment_bytes(uint32_t width, uint32_t height) {
    const size_t row_bytes = size_t{width} * 4;
    if (row_bytes == 0) return 0;
    const size_t rows = std::clamp<size_t>(kGrabBandBytes / row_bytes, 1, std::max<uint32_t>(height, 1));
    return rows * row_bytes;
}

bool box_inside(const Box& box, uint32_t width, uint32_t height) {
    return box.left < box.right && box.top < box.bottom && box.right <= width && box.bottom <= height &&
           box.front == 0 && box.back == 1;
}

class X11Resource final : public Resource {
public:
    explicit X11Resource(std::shared_ptr<DesktopTexture> texture) : texture_(std::move(texture)) {}
    WinResult<std::shared_ptr<Texture2D>> query_texture2d() override { return texture_; }

private:
    std::shared_ptr<DesktopTexture> texture_;
};

class X11Duplication final : public OutputDuplication {
public:
    X11Duplication(std::shared_ptr<Connection> connection, MonitorEntry monitor, uint32_t format)
        : connection_(std::move(connection)),
          monitor_(std::move(monitor)),
          geometry_{monitor_.rect.left, monitor_.rect.top, static_cast<uint32_t>(monitor_.rect.right - monitor_.rect.left),
                    static_cast<uint32_t>(monitor_.rect.bottom - monitor_.rect.top)},
          format_(format) {}

    ~X11Duplication() override {
        if (connection_->dead()) return;
        if (region_) XFixesDestroyRegion(connection_->display(), region_);
        if (damage_) XDamageDestroy(connection_->display(), damage_);
        XSync(connection_->display(), False);
        take_x_error();
    }

    WinResult<void> start() {
        Display* display = connection_->display();
        if (format_ == format::B8G8R8A8_UNORM) {
            auto shm = ShmSegment::attach(connection_, grab_segment_bytes(geometry_.width, geometry_.height));
            if (!shm) return std::unexpected(shm.error());
            shm_ = std::move(*shm);
        }
        XRRSelectInput(display, connection_->root(),
                       RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask | RROutputChangeNotifyMask);
        damage_ = XDamageCreate(display, connection_->root(), XDamageReportNonEmpty);
        region_ = XFixesCreateRegion(display, nullptr, 0);
        if (connection_->sync_and_take_error() != 0) {
            return fail(hresult::kDxgiNotCurrentlyAvailable, "the X server refused to track damage");
        }
        connection_->drain_events();
        changes_seen_ = connection_->configuration_changes;
        desktop_ = std::make_shared<DesktopTexture>(connection_, geometry_, shm_.get());
        return {};
    }

    OutduplDesc get_desc() override {
        return OutduplDesc{ModeDesc{geometry_.width, geometry_.height, format_}, monitor_.rotation};
    }

    WinResult<AcquiredFrame> acquire_next_frame(uint32_t timeout_ms) override {
        if (connection_->dead()) return fail(hresult::kDxgiDeviceRemoved, "the X server connection broke");
        if (holding_) return fail(hresult::kDxgiInvalidCall, "the previous frame was not released");
        if (!shm_) return fail(hresult::kDxgiUnsupported, "the desktop format can't be duplicated");

        using Clock = std::chrono::steady_clock;
        const bool endless = timeout_ms == kInfinite;
        const auto deadline = Clock::now() + std::chrono::milliseconds(endless ? 0 : timeout_ms);
        for (;;) {
            connection_->drain_events();
            if (connection_->dead()) return fail(hresult::kDxgiDeviceRemoved, "the X server connection broke");
            if (connection_->configuration_changes != changes_seen_ || !monitor_unchanged(Clock::now())) {
                return fail(hresult::kDxgiAccessLost, "the screen configuration changed");
            }
            if (first_) {
                // The first frame is whole: what was drawn before it is in it.
                first_ = false;
                connection_->damaged = false;
                auto taken = take_damage();
                if (!taken) return std::unexpected(taken.error());
                rects_.clear();
                return hand_out(0);
            }
            if (connection_->damaged) {
                connection_->damaged = false;
                auto taken = take_damage();
                if (!taken) return std::unexpected(taken.error());
                if (!rects_.empty()) return hand_out(static_cast<uint32_t>(rects_.size() * sizeof(WinRect)));
            }
            long long wait_ms = kMonitorCheckMs;
            if (!endless) {
                auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
                if (left <= 0) return fail(hresult::kDxgiWaitTimeout);
                wait_ms = std::min<long long>(left, kMonitorCheckMs);
            }
            connection_->wait_readable(static_cast<int>(wait_ms));
        }
    }

    HResult get_frame_move_rects(std::span<MoveRect>, uint32_t& required_bytes) override {
        if (!holding_) return hresult::kDxgiInvalidCall;
        required_bytes = 0;  // X11 reports no moves
        return hresult::kOk;
    }

    HResult get_frame_dirty_rects(std::span<WinRect> buffer, uint32_t& required_bytes) override {
        if (!holding_) return hresult::kDxgiInvalidCall;
        required_bytes = static_cast<uint32_t>(rects_.size() * sizeof(WinRect));
        if (buffer.size() < rects_.size()) return hresult::kDxgiMoreData;
        std::copy(rects_.begin(), rects_.end(), buffer.begin());
        return hresult::kOk;
    }

    HResult release_frame() override {
        if (!holding_) return hresult::kDxgiInvalidCall;
        holding_ = false;
        desktop_->valid = false;
        return hresult::kOk;
    }

private:
    WinResult<AcquiredFrame> hand_out(uint32_t metadata_bytes) {
        holding_ = true;
        desktop_->valid = true;
        FrameInfo info;
        info.last_present_time = static_cast<int64_t>(++presents_);
        info.accumulated_frames = 1;  // X11 does not count folded updates
        info.total_metadata_buffer_size = metadata_bytes;
        return AcquiredFrame{info, std::make_shared<X11Resource>(desktop_)};
    }

    // Monitors made or changed with XRandR 1.5 send no event: the list is
    // read again now and then, one round trip.
    bool monitor_unchanged(std::chrono::steady_clock::time_point now) {
        if (now < next_monitor_check_) return true;
        next_monitor_check_ = now + std::chrono::milliseconds(kMonitorCheckMs);
        auto monitors = read_monitors(*connection_);
        if (!monitors) return false;
        for (const MonitorEntry& entry : *monitors) {
            if (entry.name == monitor_.name) return entry == monitor_;
        }
        return false;
    }

    // Takes the accumulated damage (one round trip) and keeps the parts on
    // this monitor, in its own coordinates. Called before any grab, so that
    // drawing during the grab is reported by the next frame.
    WinResult<void> take_damage() {
        Display* display = connection_->display();
        XDamageSubtract(display, damage_, None, region_);
        int count = 0;
        XRectangle* boxes = XFixesFetchRegion(display, region_, &count);
        if (connection_->dead()) return fail(hresult::kDxgiDeviceRemoved, "the X server connection broke");
        if (int error = take_x_error(); error != 0 || (boxes == nullptr && count != 0)) {
            if (boxes) XFree(boxes);
            return fail(hresult::kFail, "the X server could not report the damage");
        }
        rects_.clear();
        const long mx = geometry_.x, my = geometry_.y;
        const long mr = mx + geometry_.width, mb = my + geometry_.height;
        for (int i = 0; i < count; ++i) {
            long l = std::max<long>(boxes[i].x, mx), t = std::max<long>(boxes[i].y, my);
            long r = std::min<long>(long{boxes[i].x} + boxes[i].width, mr);
            long b = std::min<long>(long{boxes[i].y} + boxes[i].height, mb);
            if (r <= l || b <= t) continue;
            rects_.push_back(WinRect{static_cast<int32_t>(l - mx), static_cast<int32_t>(t - my),
                                     static_cast<int32_t>(r - mx), static_cast<int32_t>(b - my)});
        }
        if (boxes) XFree(boxes);
        return {};
    }

    std::shared_ptr<Connection> connection_;
    MonitorEntry monitor_;
    Geometry geometry_;
    uint32_t format_;
    std::chrono::steady_clock::time_point next_monitor_check_{};
    std::unique_ptr<ShmSegment> shm_;
    std::shared_ptr<DesktopTexture> desktop_;
    Damage damage_ = 0;
    XserverRegion region_ = 0;
    uint64_t changes_seen_ = 0;
    uint64_t presents_ = 0;
    bool first_ = true;
    bool holding_ = false;
    std::vector<WinRect> rects_;
};

uint32_t format_of(uint32_t bits_per_pixel, const Visual* visual, int byte_order) {
    if (visual == nullptr) return format::UNKNOWN;
    const auto r = visual->red_mask, g = visual->green_mask, b = visual->blue_mask;
    if (bits_per_pixel == 32 && r == 0xFF0000 && g == 0xFF00 && b == 0xFF && byte_order == LSBFirst) {
        return format::B8G8R8A8_UNORM;
    }
    if (bits_per_pixel == 16 && r == 0xF800 && g == 0x07E0 && b == 0x1F && byte_order == LSBFirst) {
        return format::B5G6R5_UNORM;
    }
    if (bits_per_pixel == 16 && r == 0x7C00 && g == 0x03E0 && b == 0x1F && byte_order == LSBFirst) {
        return format::B5G5R5A1_UNORM;
    }
    return format::UNKNOWN;
}

}  // namespace

uint32_t root_format(Connection& connection) {
    Display* display = connection.display();
    const int depth = DefaultDepth(display, connection.screen());
    uint32_t bits_per_pixel = 0;
    int count = 0;
    if (XPixmapFormatValues* formats = XListPixmapFormats(display, &count)) {
        for (int i = 0; i < count; ++i) {
            if (formats[i].depth == depth) bits_per_pixel = static_cast<uint32_t>(formats[i].bits_per_pixel);
        }
        XFree(formats);
    }
    return format_of(bits_per_pixel, DefaultVisual(display, connection.screen()), ImageByteOrder(display));
}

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

HResult DesktopTexture::copy_into(StagingTexture& dst, uint32_t dst_x, uint32_t dst_y, const Box& box) {
    if (connection_->dead()) return hresult::kDxgiDeviceRemoved;
    if (!valid || shm_ == nullptr) return hresult::kDxgiInvalidCall;
    const uint32_t w = box.right - box.left, h = box.bottom - box.top;
    if (w == 0 || h == 0) return hresult::kOk;
    // The segment holds a band of whole rows, not the screen: the box is
    // grabbed band by band, each passing through the segment on its way.
    const size_t row_bytes = size_t{w} * 4;
    const uint32_t band_rows = static_cast<uint32_t>(std::min<size_t>(h, shm_->size() / row_bytes));
    if (band_rows == 0) return hresult::kDxgiAccessLost;
    for (uint32_t top = 0; top < h; top += band_rows) {
        const uint32_t rows = std::min(band_rows, h - top);
        // An image header over the segment, as large as the band: the server
        // writes its rows packed from the segment's start.
        XImage* image = XShmCreateImage(connection_->display(),
                                        DefaultVisual(connection_->display(), connection_->screen()),
                                        DefaultDepth(connection_->display(), connection_->screen()), ZPixmap,
                                        shm_->info().shmaddr, &shm_->info(), w, rows);
        if (image == nullptr) return hresult::kOutOfMemory;
        const bool ok = image->bytes_per_line == static_cast<int>(row_bytes) &&
                        XShmGetImage(connection_->display(), connection_->root(), image,
                                     geometry_.x + static_cast<int>(box.left),
                                     geometry_.y + static_cast<int>(box.top + top), AllPlanes);
        image->data = nullptr;  // the segment is not the image's to free
        XDestroyImage(image);
        const int error = take_x_error();
        if (connection_->dead()) return hresult::kDxgiDeviceRemoved;
        // The screen shrank under the grab: the next acquisition reports the change.
        if (!ok || error != 0) return hresult::kDxgiAccessLost;
        const uint8_t* from = shm_->data();
        for (uint32_t row = 0; row < rows; ++row) {
            std::memcpy(dst.data() + size_t{dst.row_pitch()} * (dst_y + top + row) + size_t{dst_x} * 4,
                        from + size_t{row} * row_bytes, row_bytes);
        }
    }
    return hresult::kOk;
}

WinResult<std::shared_ptr<Texture2D>> X11Device::create_texture2d(const Texture2DDesc& desc) {
    if (desc.format != format::B8G8R8A8_UNORM || desc.usage != usage::STAGING ||
        (desc.cpu_access_flags & CPU_ACCESS_READ) == 0 || desc.mip_levels != 1 || desc.array_size != 1 ||
        desc.width == 0 || desc.height == 0) {
        return fail(hresult::kInvalidArg, "only CPU-readable BGRA staging textures are made here");
    }
    // Rows padded to 64 bytes, like a driver's pitch.
    const uint64_t pitch = (uint64_t{desc.width} * 4 + 63) / 64 * 64;
    if (pitch > UINT32_MAX) return fail(hresult::kOutOfMemory, "the texture is too wide");
    return std::make_shared<StagingTexture>(desc, static_cast<uint32_t>(pitch));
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
    HResult result = from->copy_into(*to, dst_x, dst_y, box);
    if (failed(result) && pending_failure_ == hresult::kOk) pending_failure_ = result;
}

WinResult<MappedSubresource> X11Context::map(Texture2D& texture) {
    auto* staging = dynamic_cast<StagingTexture*>(&texture);
    if (staging == nullptr) return fail(hresult::kInvalidArg, "only staging textures can be mapped");
    if (staging->mapped) return fail(hresult::kInvalidArg, "the texture is mapped already");
    if (HResult failure = std::exchange(pending_failure_, hresult::kOk); failed(failure)) return fail(failure);
    staging->mapped = true;
    const uint64_t depth_pitch = uint64_t{staging->row_pitch()} * staging->get_desc().height;
    return MappedSubresource{staging->data(), staging->row_pitch(),
                             static_cast<uint32_t>(std::min<uint64_t>(depth_pitch, UINT32_MAX))};
}

void X11Context::unmap(Texture2D& texture) {
    if (auto* staging = dynamic_cast<StagingTexture*>(&texture)) staging->mapped = false;
}

WinResult<std::shared_ptr<OutputDuplication>> duplicate(X11Device& device, const MonitorEntry& monitor,
                                                        bool require_bgra) {
    const auto& connection = device.connection();
    if (connection->dead()) return fail(hresult::kDxgiDeviceRemoved, "the X server connection broke");
    const uint32_t format = root_format(*connection);
    if (require_bgra && format != format::B8G8R8A8_UNORM) {
        return fail(hresult::kDxgiUnsupported, "the desktop is not 32-bit BGRA");
    }
    auto duplication = std::make_shared<X11Duplication>(connection, monitor, format);
    if (auto started = duplication->start(); !started) return std::unexpected(started.error());
    return duplication;
}

}  // namespace platform::dxgi::x11
