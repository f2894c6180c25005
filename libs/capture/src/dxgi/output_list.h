#pragma once
// Enumeration of the attached outputs, shared by the display list and the
// opening of a duplication session.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "capture/capture_error.h"
#include "platform/dxgi/dxgi.h"

namespace capture {

struct OutputEntry {
    // "\\.\DISPLAY1" as the output reports it.
    std::string device_name;
    // "{device name} on {adapter}".
    std::string label;
    std::shared_ptr<platform::dxgi::Adapter> adapter;
    std::shared_ptr<platform::dxgi::Output> output;
    std::shared_ptr<platform::dxgi::Monitor> monitor;
    // Its desktop rectangle starts at (0, 0).
    bool primary = false;
};

// A failed call as the capture error the person reads.
CaptureError call_error(std::string_view call, const platform::WinError& error);
// A call that reported success but gave no object: code 0, or kPointer for
// an interface query.
CaptureError no_object_error(std::string_view call, platform::HResult code = platform::hresult::kOk);

// The codes that mean the duplication session is gone for good.
bool is_session_loss(platform::HResult code);

// The attached outputs of every adapter, primary first, otherwise in
// enumeration order.
std::expected<std::vector<OutputEntry>, CaptureError> list_outputs(platform::dxgi::Api& api);

// The device name without its leading "\\.\" (removed as often as it repeats).
std::string display_name_of(std::string_view device_name);

}  // namespace capture
