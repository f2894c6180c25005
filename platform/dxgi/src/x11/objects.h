#pragma once
// The X11 objects behind the duplication interface, shared by its sources.
#include <X11/Xlib.h>
#include <X11/extensions/XShm.h>

#include <memory>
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

// The shared-memory segment the server writes grabbed pixels into.
class ShmSegment {
public:
    static WinResult<std::unique_ptr<ShmSegment>> attach(std::shared_ptr<Connection> connection, size_t bytes);
    ~ShmSegment();
    XShmSegmentInfo& info() { return info_; }
    const uint8_t* data() const { return reinterpret_cast<const uint8_t*>(info_.shmaddr); }
    size_t size() const { return size_; }

private:
    ShmSegment() = default;
    std::shared_ptr<Connection> connection_;
    XShmSegmentInfo info_{};
    size_t size_ = 0;
    bool attached_ = false;
};

// CPU memory standing in for a staging texture.
class StagingTexture final : public Texture2D {
public:
    StagingTexture(const Texture2DDesc& desc, uint32_t row_pitch)
        : desc_(desc), row_pitch_(row_pitch), bytes_(size_t{row_pitch} * desc.height) {}
    Texture2DDesc get_desc() const override { return desc_; }
    uint8_t* data() { return bytes_.data(); }
    uint32_t row_pitch() const { return row_pitch_; }
    bool mapped = false;

private:
    Texture2DDesc desc_;
    uint32_t row_pitch_;
    std::vector<uint8_t> bytes_;
};

// The live desktop area of one duplication: copies from it grab the screen.
class DesktopTexture final : public Texture2D {
public:
    DesktopTexture(std::shared_ptr<Connection> connection, Geometry geometry, ShmSegment* shm)
        : connection_(std::move(connection)), geometry_(geometry), shm_(shm) {}
    Texture2DDesc get_desc() const override;
    // Grabs the box into `dst` at (dst_x, dst_y); 0 or the failure's code.
    HResult copy_into(StagingTexture& dst, uint32_t dst_x, uint32_t dst_y, const Box& box);
    // Valid only while its frame is held.
    bool valid = false;

private:
    std::shared_ptr<Connection> connection_;
    Geometry geometry_;
    ShmSegment* shm_;
};

class X11Device final : public Device {
public:
    explicit X11Device(std::shared_ptr<Connection> connection) : connection_(std::move(connection)) {}
    WinResult<std::shared_ptr<Texture2D>> create_texture2d(const Texture2DDesc& desc) override;
    const std::shared_ptr<Connection>& connection() const { return connection_; }

private:
    std::shared_ptr<Connection> connection_;
};

class X11Context final : public DeviceContext {
public:
    void copy_subresource_region(Texture2D& dst, uint32_t dst_x, uint32_t dst_y, Texture2D& src,
                                 const Box& box) override;
    WinResult<MappedSubresource> map(Texture2D& texture) override;
    void unmap(Texture2D& texture) override;

private:
    // A failed copy shows at the next map, as with a real device.
    HResult pending_failure_ = hresult::kOk;
};

// Duplication of one monitor; the format is the root window's.
WinResult<std::shared_ptr<OutputDuplication>> duplicate(X11Device& device, const MonitorEntry& monitor,
                                                        bool require_bgra);

}  // namespace platform::dxgi::x11
