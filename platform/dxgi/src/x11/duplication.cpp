// Duplication of one monitor over X11: XDamage says where the screen was
// drawn, XRandR events lose the duplication. The grabs themselves are the
// desktop texture's (textures.cpp).
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <chrono>
#include <utility>

#include "x11/objects.h"

namespace platform::dxgi::x11 {
namespace {

// Timeout that means no deadline: acquire_next_frame then waits in slices of kMonitorCheckMs, only
// so that it can check the monitor again.
constexpr uint32_t kInfinite = 0xFFFFFFFFu;
// Serves both as the least time between two reads of the monitor list and as the longest single
// wait on the socket, so a monitor change that sends no event is noticed within about this long,
// even during an endless wait.
constexpr long long kMonitorCheckMs = 250;

// The resource a frame hands out; asking it for a texture answers the duplication's own desktop
// texture.
class X11Resource final : public Resource {
public:
    explicit X11Resource(std::shared_ptr<DesktopTexture> texture) : texture_(std::move(texture)) {}
    WinResult<std::shared_ptr<Texture2D>> query_texture2d() override { return texture_; }

private:
    std::shared_ptr<DesktopTexture> texture_;
};

class X11Duplication final : public OutputDuplication {
public:
    // The monitor's rect is taken as already clipped to the screen; duplicate_on refuses monitors
    // that are not attached, so right - left and bottom - top are positive here.
    X11Duplication(std::shared_ptr<Connection> connection, MonitorEntry monitor, uint32_t format)
        : connection_(std::move(connection)),
          monitor_(std::move(monitor)),
          geometry_{monitor_.rect.left, monitor_.rect.top, static_cast<uint32_t>(monitor_.rect.right - monitor_.rect.left),
                    static_cast<uint32_t>(monitor_.rect.bottom - monitor_.rect.top)},
          format_(format) {}

    // Marks the desktop texture invalid, so a caller that still holds it can no longer grab
    // through it. The X objects are freed only on a live connection, and the sync then takes any
    // error they cause, so that error does not surface in a later, unrelated check.
    ~X11Duplication() override {
        if (desktop_) desktop_->valid = false;
        if (connection_->dead()) return;
        if (region_) XFixesDestroyRegion(connection_->display(), region_);
        if (damage_) XDamageDestroy(connection_->display(), damage_);
        XSync(connection_->display(), False);
        take_x_error();
    }

    // The order matters: select the XRandR events, create the damage and its region, then make one
    // round trip to learn whether the server refused any of them.
    WinResult<void> start() {
        Display* display = connection_->display();
        XRRSelectInput(display, connection_->root(),
                       RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask | RROutputChangeNotifyMask);
        damage_ = XDamageCreate(display, connection_->root(), XDamageReportNonEmpty);
        region_ = XFixesCreateRegion(display, nullptr, 0);
        if (connection_->sync_and_take_error() != 0) {
            return fail(hresult::kDxgiNotCurrentlyAvailable, "the X server refused to track damage");
        }
        // Drains what is already queued before recording the counter, so changes that came before
        // start() do not lose the first frame.
        connection_->drain_events();
        changes_seen_ = connection_->configuration_changes;
        desktop_ = std::make_shared<DesktopTexture>(connection_, geometry_);
        return {};
    }

    OutduplDesc get_desc() override {
        return OutduplDesc{ModeDesc{geometry_.width, geometry_.height, format_}, monitor_.rotation};
    }

    // Order of the checks: a broken connection, then a held frame, then the format. A non-BGRA
    // duplication can be created but never yields a frame.
    WinResult<AcquiredFrame> acquire_next_frame(uint32_t timeout_ms) override {
        if (connection_->dead()) return fail(hresult::kDxgiDeviceRemoved, "the X server connection broke");
        if (holding_) return fail(hresult::kDxgiInvalidCall, "the previous frame was not released");
        if (format_ != format::B8G8R8A8_UNORM) {
            return fail(hresult::kDxgiUnsupported, "the desktop format can't be duplicated");
        }

        using Clock = std::chrono::steady_clock;
        const bool endless = timeout_ms == kInfinite;
        // The deadline is computed once, so time spent on events and round trips counts against
        // the timeout; it is unused when endless.
        const auto deadline = Clock::now() + std::chrono::milliseconds(endless ? 0 : timeout_ms);
        for (;;) {
            connection_->drain_events();
            if (connection_->dead()) return fail(hresult::kDxgiDeviceRemoved, "the X server connection broke");
            // Either an XRandR event since start() or a changed monitor list makes the duplication
            // lost for good, because changes_seen_ is never updated after start().
            if (connection_->configuration_changes != changes_seen_ || !monitor_unchanged(Clock::now())) {
                return fail(hresult::kDxgiAccessLost, "the screen configuration changed");
            }
            if (first_) {
                // The first frame is whole: what was drawn before it is in it.
                first_ = false;
                connection_->damaged = false;
                // The accumulated damage is still taken and thrown away, so the next frame reports
                // only drawing done after this one.
                auto taken = take_damage();
                if (!taken) return std::unexpected(taken.error());
                rects_.clear();
                return hand_out(0);
            }
            // A damage event may leave no rects on this monitor. In that case the loop goes on
            // waiting instead of handing out an empty frame.
            if (connection_->damaged) {
                connection_->damaged = false;
                auto taken = take_damage();
                if (!taken) return std::unexpected(taken.error());
                // Example: 3 rects give 3 * sizeof(WinRect) bytes of metadata.
                if (!rects_.empty()) return hand_out(static_cast<uint32_t>(rects_.size() * sizeof(WinRect)));
            }
            long long wait_ms = kMonitorCheckMs;
            if (!endless) {
                // Rounds up, so 0.4 ms left becomes a 1 ms wait instead of an early timeout. With
                // 1000 ms the loop waits 250 ms at a time.
                auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
                if (left <= 0) return fail(hresult::kDxgiWaitTimeout);
                wait_ms = std::min<long long>(left, kMonitorCheckMs);
            }
            connection_->wait_readable(static_cast<int>(wait_ms));
        }
    }

    // The buffer is ignored; only the held-frame check and the zero size apply.
    HResult get_frame_move_rects(std::span<MoveRect>, uint32_t& required_bytes) override {
        if (!holding_) return hresult::kDxgiInvalidCall;
        required_bytes = 0;  // X11 reports no moves
        return hresult::kOk;
    }

    HResult get_frame_dirty_rects(std::span<WinRect> buffer, uint32_t& required_bytes) override {
        if (!holding_) return hresult::kDxgiInvalidCall;
        // The size is set even when the buffer is too small, so the caller can grow the buffer and
        // call again; nothing is copied in that case.
        required_bytes = static_cast<uint32_t>(rects_.size() * sizeof(WinRect));
        if (buffer.size() < rects_.size()) return hresult::kDxgiMoreData;
        std::copy(rects_.begin(), rects_.end(), buffer.begin());
        return hresult::kOk;
    }

    HResult release_frame() override {
        if (!holding_) return hresult::kDxgiInvalidCall;
        holding_ = false;
        // From here on the desktop texture counts as stale until the next hand_out.
        desktop_->valid = false;
        return hresult::kOk;
    }

private:
    // last_present_time is a count of the frames handed out, not a clock. Each frame wraps the
    // same desktop texture in a new resource.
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
        // At most one read every kMonitorCheckMs; between reads the monitor counts as unchanged.
        if (now < next_monitor_check_) return true;
        next_monitor_check_ = now + std::chrono::milliseconds(kMonitorCheckMs);
        auto monitors = read_monitors(*connection_);
        // A failed read counts as a change.
        if (!monitors) return false;
        for (const MonitorEntry& entry : *monitors) {
            // Matched by name, then compared whole: rect, attached and rotation. A monitor whose
            // name is gone counts as changed.
            if (entry.name == monitor_.name) return entry == monitor_;
        }
        return false;
    }

    // Takes the accumulated damage (one round trip) and keeps the parts on
    // this monitor, in its own coordinates. Called before any grab, so that
    // drawing during the grab is reported by the next frame.
    WinResult<void> take_damage() {
        Display* display = connection_->display();
        // With no repair region, all the accumulated damage is moved into region_ and the damage
        // object is emptied.
        XDamageSubtract(display, damage_, None, region_);
        int count = 0;
        XRectangle* boxes = XFixesFetchRegion(display, region_, &count);
        // Checked after the fetch's round trip, before any error check, because a dead server
        // answers nothing.
        if (connection_->dead()) return fail(hresult::kDxgiDeviceRemoved, "the X server connection broke");
        if (int error = take_x_error(); error != 0 || (boxes == nullptr && count != 0)) {
            if (boxes) XFree(boxes);
            return fail(hresult::kFail, "the X server could not report the damage");
        }
        rects_.clear();
        const long mx = geometry_.x, my = geometry_.y;
        const long mr = mx + geometry_.width, mb = my + geometry_.height;
        // Clipping example: for a monitor at x=1920 that is 1920 wide, a box at x=1900 that is 100
        // wide gives l=1920, r=2000, and so the rect 0..80 in the monitor's coordinates.
        for (int i = 0; i < count; ++i) {
            long l = std::max<long>(boxes[i].x, mx), t = std::max<long>(boxes[i].y, my);
            long r = std::min<long>(long{boxes[i].x} + boxes[i].width, mr);
            long b = std::min<long>(long{boxes[i].y} + boxes[i].height, mb);
            // Boxes entirely off this monitor are dropped.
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
    // Starts at the clock's epoch, so the first check reads the list.
    std::chrono::steady_clock::time_point next_monitor_check_{};
    std::shared_ptr<DesktopTexture> desktop_;
    Damage damage_ = 0;
    XserverRegion region_ = 0;
    uint64_t changes_seen_ = 0;
    uint64_t presents_ = 0;
    bool first_ = true;
    bool holding_ = false;
    std::vector<WinRect> rects_;
};

// Only three layouts are recognized, each with little-endian image byte order; anything else, or a
// missing visual, is UNKNOWN.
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

// The pixmap format matching the root depth gives bits per pixel. When several match, the last one
// wins; when none does, 0 leads to UNKNOWN.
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

// With require_bgra, a non-BGRA desktop is refused here. Without it, the duplication is created
// and fails at each acquire instead.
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
