#pragma once
// What a Dxgi holds: its duplication session (when one is open), the change
// lists and metadata buffers of the last image, and its bookkeeping.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "capture/dxgi.h"
#include "dxgi/gpu_converter.h"
#include "media-core/rect.h"
#include "platform/dxgi/dxgi.h"

namespace capture {

struct DuplicationSession {
    struct Mapping {
        uint8_t* data = nullptr;
        uint32_t row_pitch = 0;
    };
    std::optional<Mapping> mapping;
    std::unique_ptr<GpuConverter> gpu;
    std::shared_ptr<platform::dxgi::DeviceContext> context;
    std::shared_ptr<platform::dxgi::OutputDuplication> duplication;
    std::shared_ptr<platform::dxgi::Texture2D> staging;
    std::shared_ptr<platform::dxgi::Device> device;
};

struct DxgiState {
    DxgiEnvironment env;
    std::optional<DuplicationSession> session;
    std::string device_name;
    std::string description;
    std::vector<media::Rect> copy_rects;
    std::vector<media::Rect> moved;
    std::vector<media::Rect> dirty;
    std::vector<platform::dxgi::WinRect> dirty_buffer;
    std::vector<platform::dxgi::MoveRect> move_buffer;
    uint32_t accumulated_frames = 0;
    bool protected_content = false;
    std::optional<float> scale;
    base::Instant reopen_at{};
    base::Instant last_dpi_check{};
    size_t display_index = 0;
    std::shared_ptr<platform::dxgi::Monitor> monitor;
    uint64_t reopens = 0;
    std::optional<media::OutputSizePolicy> policy;
    std::unique_ptr<GpuConverterMaker> gpu_maker;
    uint32_t width = 0;
    uint32_t height = 0;
    bool fresh = true;
    bool opened_once = false;
    // Re-opens that failed in a row, for the log.
    uint64_t failed_reopens = 0;
};

// "{:.0}%" of the scale, or "unknown".
std::string scale_text(std::optional<float> scale);

// The scale a DPI reading gives: DPI / 96, none for a failure or 0.
std::optional<float> scale_from(const platform::WinResult<platform::dxgi::Dpi>& dpi);

}  // namespace capture
