#pragma once
// A scripted stand-in for the duplication calls, for the failures no real
// display here produces: move rectangles, folded frames, protected content,
// rotation, refused access, lost devices, short metadata buffers, failed
// maps. A test builds a System, hands make_api(system) to the code under
// test, and changes the System between calls; it records the calls made.
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/dxgi/dxgi.h"

namespace platform::dxgi::fake {

// One scripted answer of AcquireNextFrame and of the calls on its frame.
struct Frame {
    // When set, AcquireNextFrame fails with it and nothing else applies.
    std::optional<WinError> acquire_error;
    int64_t last_present_time = 1;
    uint32_t accumulated_frames = 1;
    bool protected_content = false;
    std::vector<MoveRect> moves;
    std::vector<WinRect> dirty;
    // Overrides the metadata size, which is otherwise that of the records.
    std::optional<uint32_t> total_metadata_buffer_size;
    bool no_resource = false;
    std::optional<WinError> query_texture_error;
    bool no_texture = false;
    HResult move_rects_error = hresult::kOk;
    HResult dirty_rects_error = hresult::kOk;
    // GetFrameMoveRects keeps answering more data, whatever the buffer.
    bool endless_more_data = false;
    HResult release_error = hresult::kOk;
    // The map after this frame's copies fails with it.
    std::optional<WinError> map_error;
    // Painted into the output's desktop before the frame is handed out.
    std::optional<WinRect> paint;
    uint32_t paint_bgra = 0;
};

struct Output {
    std::u16string device_name = u"\\\\.\\DISPLAY1";
    WinRect desktop{0, 0, 64, 48};
    bool attached = true;
    std::optional<WinError> get_desc_error;
    WinResult<Dpi> dpi = Dpi{96, 96};

    std::optional<WinError> query_output5_error;
    bool output5_no_object = false;
    std::optional<WinError> duplicate_output1_error;
    bool duplicate_output1_no_object = false;
    std::optional<WinError> query_output1_error;
    bool output1_no_object = false;
    std::optional<WinError> duplicate_output_error;
    bool duplicate_output_no_object = false;
    // What the duplication's description reports.
    uint32_t format = format::B8G8R8A8_UNORM;
    uint32_t rotation = rotation::IDENTITY;
    std::optional<WinError> create_texture_error;
    bool no_staging_texture = false;

    // The desktop's pixels, BGRA rows of the desktop's width; filled with
    // `background` when a duplication is made and they are not yet sized.
    std::vector<uint8_t> pixels;
    uint32_t background = 0xFF202020;
    std::deque<Frame> frames;

    uint32_t width() const { return static_cast<uint32_t>(desktop.right - desktop.left); }
    uint32_t height() const { return static_cast<uint32_t>(desktop.bottom - desktop.top); }
};

struct Adapter {
    std::u16string description = u"Fake Graphics";
    std::optional<WinError> get_desc1_error;
    std::optional<WinError> enum_outputs_error;
    std::optional<WinError> create_device_error;
    bool no_device = false;
    bool no_context = false;
    std::vector<std::shared_ptr<Output>> outputs;
};

struct System {
    std::optional<WinError> create_factory_error;
    std::optional<WinError> enum_adapters_error;
    std::vector<std::shared_ptr<Adapter>> adapters;

    // Every call made, by its Windows name, in order.
    std::vector<std::string> calls;
    int dpi_awareness_calls = 0;
    std::optional<uint32_t> last_acquire_timeout_ms;
    // Bytes between staging rows beyond width * 4, to catch stride mistakes.
    uint32_t staging_padding = 32;

    size_t count(const std::string& call) const;
    // One adapter with one output of the given size, for the common case.
    static std::shared_ptr<System> single(uint32_t width, uint32_t height);
    Output& output(size_t adapter = 0, size_t index = 0) { return *adapters.at(adapter)->outputs.at(index); }
};

std::shared_ptr<Api> make_api(std::shared_ptr<System> system);

}  // namespace platform::dxgi::fake
