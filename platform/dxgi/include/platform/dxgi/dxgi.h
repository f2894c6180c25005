#pragma once
// The desktop duplication calls the capture makes, one small interface per
// object: a factory enumerates adapters, an adapter its outputs and makes a
// device, an output is duplicated, the duplication hands out frames with their
// move and dirty rectangles, the device context copies regions of a frame into
// a staging texture and maps it. Implemented over X11 (x11.h) and by a
// scripted fake (fake.h). Every object belongs to the thread that made its
// factory.
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "platform/hresult.h"

namespace platform::dxgi {

struct WinRect {
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;
    friend bool operator==(const WinRect&, const WinRect&) = default;
};

struct WinPoint {
    int32_t x = 0;
    int32_t y = 0;
    friend bool operator==(const WinPoint&, const WinPoint&) = default;
};

// One move record: content from source_point now shows at destination_rect.
struct MoveRect {
    WinPoint source_point;
    WinRect destination_rect;
};

static_assert(sizeof(WinRect) == 16);
static_assert(sizeof(MoveRect) == 24);

namespace format {
inline constexpr uint32_t UNKNOWN = 0;
inline constexpr uint32_t R16G16B16A16_FLOAT = 10;
inline constexpr uint32_t R8_UNORM = 61;
inline constexpr uint32_t B5G6R5_UNORM = 85;
inline constexpr uint32_t B5G5R5A1_UNORM = 86;
inline constexpr uint32_t B8G8R8A8_UNORM = 87;
}  // namespace format

namespace rotation {
inline constexpr uint32_t UNSPECIFIED = 0;
inline constexpr uint32_t IDENTITY = 1;
inline constexpr uint32_t ROTATE90 = 2;
inline constexpr uint32_t ROTATE180 = 3;
inline constexpr uint32_t ROTATE270 = 4;
}  // namespace rotation

struct Dpi {
    uint32_t x = 0;
    uint32_t y = 0;
};

// The monitor an output shows on; asked for its effective DPI.
class Monitor {
public:
    virtual ~Monitor() = default;
    virtual WinResult<Dpi> get_dpi_for_monitor() = 0;
};

struct AdapterDesc1 {
    // Up to 128 UTF-16 units; the name ends at the first zero unit.
    std::u16string description;
};

struct OutputDesc {
    // Up to 32 UTF-16 units, "\\.\" and a name; ends at the first zero unit.
    std::u16string device_name;
    WinRect desktop_coordinates;
    bool attached_to_desktop = false;
    uint32_t rotation = rotation::UNSPECIFIED;
    std::shared_ptr<Monitor> monitor;
};

struct ModeDesc {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t format = format::UNKNOWN;
};

struct OutduplDesc {
    ModeDesc mode_desc;
    uint32_t rotation = rotation::UNSPECIFIED;
};

struct FrameInfo {
    // 0 when the desktop image did not change (only the pointer did).
    int64_t last_present_time = 0;
    uint32_t accumulated_frames = 0;
    bool protected_content_masked_out = false;
    uint32_t total_metadata_buffer_size = 0;
};

namespace usage {
inline constexpr uint32_t DEFAULT = 0;
inline constexpr uint32_t STAGING = 3;
}  // namespace usage

inline constexpr uint32_t CPU_ACCESS_READ = 0x20000;

struct Texture2DDesc {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t mip_levels = 1;
    uint32_t array_size = 1;
    uint32_t format = format::UNKNOWN;
    uint32_t sample_count = 1;
    uint32_t sample_quality = 0;
    uint32_t usage = usage::DEFAULT;
    uint32_t bind_flags = 0;
    uint32_t cpu_access_flags = 0;
    uint32_t misc_flags = 0;
};

struct Box {
    uint32_t left = 0;
    uint32_t top = 0;
    uint32_t front = 0;
    uint32_t right = 0;
    uint32_t bottom = 0;
    uint32_t back = 1;
};

struct MappedSubresource {
    uint8_t* data = nullptr;
    uint32_t row_pitch = 0;
    uint32_t depth_pitch = 0;
};

class Texture2D {
public:
    virtual ~Texture2D() = default;
    virtual Texture2DDesc get_desc() const = 0;
};

// What an acquired frame hands out: the desktop image, asked for its texture.
class Resource {
public:
    virtual ~Resource() = default;
    // A null texture with success is "no object".
    virtual WinResult<std::shared_ptr<Texture2D>> query_texture2d() = 0;
};

class DeviceContext {
public:
    virtual ~DeviceContext() = default;
    // Copies the box of `src` (subresource 0) into `dst` (subresource 0) at
    // (dst_x, dst_y). Like the real call it reports nothing: a failure shows
    // at the next map.
    virtual void copy_subresource_region(Texture2D& dst, uint32_t dst_x, uint32_t dst_y, Texture2D& src,
                                         const Box& box) = 0;
    // Subresource 0, read access, no flags.
    virtual WinResult<MappedSubresource> map(Texture2D& texture) = 0;
    virtual void unmap(Texture2D& texture) = 0;
};

class Device {
public:
    virtual ~Device() = default;
    // A null texture with success is "no object".
    virtual WinResult<std::shared_ptr<Texture2D>> create_texture2d(const Texture2DDesc& desc) = 0;
};

struct AcquiredFrame {
    FrameInfo info;
    // May be null: no resource came.
    std::shared_ptr<Resource> resource;
};

class OutputDuplication {
public:
    virtual ~OutputDuplication() = default;
    virtual OutduplDesc get_desc() = 0;
    // Waits at most timeout_ms (4294967295: without end) for the next frame;
    // kDxgiWaitTimeout when none came.
    virtual WinResult<AcquiredFrame> acquire_next_frame(uint32_t timeout_ms) = 0;
    // Fill `buffer` with the frame's records and set `required_bytes` to the
    // size they need; kDxgiMoreData when the buffer is too small.
    virtual HResult get_frame_move_rects(std::span<MoveRect> buffer, uint32_t& required_bytes) = 0;
    virtual HResult get_frame_dirty_rects(std::span<WinRect> buffer, uint32_t& required_bytes) = 0;
    virtual HResult release_frame() = 0;
};

struct DeviceAndContext {
    // Either may be null with success: "no object".
    std::shared_ptr<Device> device;
    std::shared_ptr<DeviceContext> context;
};

// The newer output interface: duplication with a list of accepted formats.
class Output5 {
public:
    virtual ~Output5() = default;
    // A null duplication with success is "no object".
    virtual WinResult<std::shared_ptr<OutputDuplication>> duplicate_output1(Device& device,
                                                                            std::span<const uint32_t> formats) = 0;
};

// The older output interface: duplication in the desktop's own format.
class Output1 {
public:
    virtual ~Output1() = default;
    virtual WinResult<std::shared_ptr<OutputDuplication>> duplicate_output(Device& device) = 0;
};

class Output {
public:
    virtual ~Output() = default;
    virtual WinResult<OutputDesc> get_desc() = 0;
    // A null interface with success is "no object".
    virtual WinResult<std::shared_ptr<Output5>> query_output5() = 0;
    virtual WinResult<std::shared_ptr<Output1>> query_output1() = 0;
};

class Adapter {
public:
    virtual ~Adapter() = default;
    virtual WinResult<AdapterDesc1> get_desc1() = 0;
    // kDxgiNotFound past the last output.
    virtual WinResult<std::shared_ptr<Output>> enum_outputs(uint32_t index) = 0;
    // A device of the runtime's default feature levels and its immediate context.
    virtual WinResult<DeviceAndContext> d3d11_create_device() = 0;
};

class Factory {
public:
    virtual ~Factory() = default;
    // kDxgiNotFound past the last adapter.
    virtual WinResult<std::shared_ptr<Adapter>> enum_adapters1(uint32_t index) = 0;
};

// The entry points: the factory and the process's DPI awareness.
class Api {
public:
    virtual ~Api() = default;
    virtual WinResult<std::shared_ptr<Factory>> create_dxgi_factory1() = 0;
    // Per-monitor (v2) awareness; false when it was set before.
    virtual bool set_process_dpi_awareness_per_monitor_v2() = 0;
};

}  // namespace platform::dxgi
