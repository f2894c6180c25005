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
#include "x11/spans.h"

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
    // kOutOfMemory when this process can't have a segment so large (an
    // administrator's limit, or memory); kDxgiUnsupported when the server
    // can't share memory with it.
    static WinResult<std::unique_ptr<ShmSegment>> attach(std::shared_ptr<Connection> connection, size_t bytes);
    ~ShmSegment();
    XShmSegmentInfo& info() { return info_; }
    uint8_t* data() { return reinterpret_cast<uint8_t*>(info_.shmaddr); }
    size_t size() const { return size_; }
    const std::shared_ptr<Connection>& connection() const { return connection_; }

private:
    ShmSegment() = default;
    std::shared_ptr<Connection> connection_;
    XShmSegmentInfo info_{};
    size_t size_ = 0;
    bool attached_ = false;
};

class DesktopTexture;

// A staging texture, its rows packed as the server writes an image. Most
// often its memory is a shared segment as large as the texture, so that a
// grab of whole desktop rows lands where the texture is read and the screen
// is held only once. Where no segment so large can be had, its memory is the
// process's own. A band, a smaller segment, carries the grabs of only some
// columns (with the large segment, a span at a time, however tall; without
// it, every grab, a band of rows at a time) on their way into place.
class StagingTexture final : public Texture2D {
public:
    // Grabs of whole rows land in place in `whole`, which holds the texture.
    StagingTexture(const Texture2DDesc& desc, uint32_t row_pitch, std::unique_ptr<ShmSegment> whole);
    // Every grab passes through `band`, into memory of the texture's own.
    StagingTexture(const Texture2DDesc& desc, uint32_t row_pitch, std::unique_ptr<ShmSegment> band,
                   std::unique_ptr<uint8_t[], void (*)(void*)> own);
    Texture2DDesc get_desc() const override { return desc_; }
    uint8_t* data() { return own_ ? own_.get() : whole_->data(); }
    uint32_t row_pitch() const { return row_pitch_; }
    // Null where the texture's memory is its own.
    ShmSegment* whole() { return whole_.get(); }
    // The band, made at its first use when the texture has a whole segment,
    // as large as half the texture; null when it could not be made.
    ShmSegment* band();
    bool mapped = false;

    // Boxes copied since the last map from `pending_source`, grabbed when
    // it is mapped; the list keeps its memory from map to map.
    std::shared_ptr<DesktopTexture> pending_source;
    std::vector<Box> pending_boxes;

private:
    Texture2DDesc desc_;
    uint32_t row_pitch_;
    std::unique_ptr<ShmSegment> whole_;
    std::unique_ptr<ShmSegment> band_;
    bool band_refused_ = false;
    std::unique_ptr<uint8_t[], void (*)(void*)> own_;
};

// The live desktop area of one duplication: copies from it grab the screen.
class DesktopTexture final : public Texture2D, public std::enable_shared_from_this<DesktopTexture> {
public:
    DesktopTexture(std::shared_ptr<Connection> connection, Geometry geometry)
        : connection_(std::move(connection)), geometry_(geometry) {}
    Texture2DDesc get_desc() const override;
    // Grabs the desktop area of `span` into the same place in `dst`: its
    // whole rows in place, or its columns through the band, with one request,
    // one moment of the screen; without a whole segment, a span larger than
    // the band takes one request a band. 0 or the failure's code.
    HResult grab_span(StagingTexture& dst, const Box& span);
    // Valid only while its frame is held.
    bool valid = false;

private:
    // One XShmGetImage of the area at (x, y) into `segment` from `offset`,
    // rows packed.
    HResult grab(ShmSegment& segment, size_t offset, uint32_t x, uint32_t y, uint32_t width, uint32_t height);
    // The span's columns through `band`, then row by row into place.
    HResult grab_through(ShmSegment& band, StagingTexture& dst, const Box& span);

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
// as a device runs queued copies before a map: the boxes copied from one
// frame are grabbed as few spans of rows, each one moment of the screen.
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
    std::vector<Box> spans_;
};

// Duplication of one monitor; the format is the root window's.
WinResult<std::shared_ptr<OutputDuplication>> duplicate(X11Device& device, const MonitorEntry& monitor,
                                                        bool require_bgra);

}  // namespace platform::dxgi::x11
