#pragma once
// The X11 objects behind the duplication interface, shared by its sources.
#include <X11/Xlib.h>
#include <X11/extensions/XShm.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dxgi/dxgi.h"
#include "x11/connection.h"

namespace platform::dxgi::x11 {

// A monitor's area of the root window, already clipped to the screen.
struct Geometry {
    int x = 0;
    int y = 0;
    uint32_t width = 0;
    uint32_t height = 0;
};

// One XRandR monitor as enumeration finds it.
struct MonitorEntry {
    std::string name;
    WinRect rect;  // on the screen, clipped to it
    bool attached = false;
    uint32_t rotation = rotation::UNSPECIFIED;
    friend bool operator==(const MonitorEntry&, const MonitorEntry&) = default;
};

// The server's active monitors, in its order.
WinResult<std::vector<MonitorEntry>> read_monitors(Connection& connection);

// The DPI that Xft.dpi in a resource text gives; 96 when it is absent.
WinResult<uint32_t> parse_xft_dpi(std::string_view resources);

// The pixel layout of the root window, as a duplication format.
uint32_t root_format(Connection& connection);

// A shared-memory segment the server writes grabbed pixels into.
class ShmSegment {
public:
    static WinResult<std::unique_ptr<ShmSegment>> attach(std::shared_ptr<Connection> connection, size_t bytes);
    ~ShmSegment();
    XShmSegmentInfo& info() { return info_; }
    uint8_t* data() { return reinterpret_cast<uint8_t*>(info_.shmaddr); }
    const std::shared_ptr<Connection>& connection() const { return connection_; }

private:
    ShmSegment() = default;
    std::shared_ptr<Connection> connection_;
    XShmSegmentInfo info_{};
    bool attached_ = false;
};

class DesktopTexture;

// A staging texture: CPU memory that is also a shared segment, its rows
// packed as the server writes an image, so that a grab of whole desktop rows
// lands where the texture is read and the screen is held only once.
class StagingTexture final : public Texture2D {
public:
    StagingTexture(const Texture2DDesc& desc, uint32_t row_pitch, std::unique_ptr<ShmSegment> segment)
        : desc_(desc), row_pitch_(row_pitch), segment_(std::move(segment)) {}
    Texture2DDesc get_desc() const override { return desc_; }
    uint8_t* data() { return segment_->data(); }
    uint32_t row_pitch() const { return row_pitch_; }
    ShmSegment& segment() { return *segment_; }
    bool mapped = false;

    // Rows copied since the last map, grabbed all at once when it is mapped.
    struct PendingGrab {
        std::shared_ptr<DesktopTexture> source;
        uint32_t top = 0;
        uint32_t bottom = 0;
    };
    std::optional<PendingGrab> pending;

private:
    Texture2DDesc desc_;
    uint32_t row_pitch_;
    std::unique_ptr<ShmSegment> segment_;
};

// The live desktop area of one duplication: copies from it grab the screen.
class DesktopTexture final : public Texture2D, public std::enable_shared_from_this<DesktopTexture> {
public:
    DesktopTexture(std::shared_ptr<Connection> connection, Geometry geometry)
        : connection_(std::move(connection)), geometry_(geometry) {}
    Texture2DDesc get_desc() const override;
    // Grabs desktop rows [top, bottom), their whole width, into the same
    // rows of `dst` with one request: one moment of the screen. 0 or the
    // failure's code.
    HResult grab_rows(StagingTexture& dst, uint32_t top, uint32_t bottom);
    // Valid only while its frame is held.
    bool valid = false;

private:
    std::shared_ptr<Connection> connection_;
    Geometry geometry_;
};

class X11Device final : public Device {
public:
    explicit X11Device(std::shared_ptr<Connection> connection) : connection_(std::move(connection)) {}
    WinResult<std::shared_ptr<Texture2D>> create_texture2d(const Texture2DDesc& desc) override;
    const std::shared_ptr<Connection>& connection() const { return connection_; }

private:
    std::shared_ptr<Connection> connection_;
};

// Copies are gathered per staging texture and carried out when it is mapped,
// as a device runs queued copies before a map: all the boxes copied from one
// frame come from a single grab, one moment of the screen.
class X11Context final : public DeviceContext {
public:
    void copy_subresource_region(Texture2D& dst, uint32_t dst_x, uint32_t dst_y, Texture2D& src,
                                 const Box& box) override;
    WinResult<MappedSubresource> map(Texture2D& texture) override;
    void unmap(Texture2D& texture) override;

private:
    void run_pending(StagingTexture& staging);

    // A failed copy shows at the next map, as with a real device.
    HResult pending_failure_ = hresult::kOk;
};

// Duplication of one monitor; the format is the root window's.
WinResult<std::shared_ptr<OutputDuplication>> duplicate(X11Device& device, const MonitorEntry& monitor,
                                                        bool require_bgra);

}  // namespace platform::dxgi::x11
