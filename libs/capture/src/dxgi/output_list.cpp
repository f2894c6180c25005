/*
 * Enumerates the adapters and their outputs through a platform::dxgi Api and keeps only the
 * outputs attached to the desktop. Each kept output records its device name, a label naming its
 * adapter, and its adapter, output and monitor handles. Each enumeration ends at kDxgiNotFound.
 * Any other failure, or a call that returns no object, aborts the whole listing with a
 * CaptureError naming that call. Outputs at the desktop origin are moved ahead of the rest, so
 * index 0 is the primary when there is one. list_displays reads each listed output's description
 * again to give its short name, size and index.
 */
#include "dxgi/output_list.h"

#include <algorithm>
#include <cstdlib>

#include "capture/display_info.h"
#include "dxgi/utf16.h"
#include "platform/dxgi/system.h"

namespace capture {
namespace {

namespace dx = platform::dxgi;

// Lengths, in UTF-16 units, of the fixed-size name fields in the adapter and output descriptions.
constexpr size_t kAdapterDescriptionUnits = 128;
constexpr size_t kDeviceNameUnits = 32;

// Whole-number width or height of a desktop rectangle, whichever way round.
uint32_t extent(int32_t a, int32_t b) {
    return static_cast<uint32_t>(std::llabs(static_cast<long long>(b) - static_cast<long long>(a)));
}

}  // namespace

// Only these four codes count as a lost session; any other code gives false.
bool is_session_loss(platform::HResult code) {
    using namespace platform::hresult;
    return code == kDxgiDeviceRemoved || code == kDxgiDeviceReset || code == kDxgiAccessLost ||
           code == kDxgiSessionDisconnected;
}

// Takes its message from the whole WinError, while no_object_error, for a call that succeeded
// without returning an object, has only a code to describe.
CaptureError call_error(std::string_view call, const platform::WinError& error) {
    return capture_hresult_error(call, error.code, platform::error_message(error));
}

CaptureError no_object_error(std::string_view call, platform::HResult code) {
    return capture_hresult_error(call, code, platform::system_message(code));
}

std::expected<std::vector<OutputEntry>, CaptureError> list_outputs(dx::Api& api) {
    auto factory = api.create_dxgi_factory1();
    if (!factory) return std::unexpected(call_error("CreateDXGIFactory1", factory.error()));
    if (!*factory) return std::unexpected(no_object_error("CreateDXGIFactory1"));

    std::vector<OutputEntry> entries;
    for (uint32_t a = 0;; ++a) {
        auto adapter = (*factory)->enum_adapters1(a);
        if (!adapter) {
            // kDxgiNotFound marks the end of the adapter list, not a failure; the output loop
            // below treats it the same way.
            if (adapter.error().code == platform::hresult::kDxgiNotFound) break;
            return std::unexpected(call_error("EnumAdapters1", adapter.error()));
        }
        if (!*adapter) return std::unexpected(no_object_error("EnumAdapters1"));
        auto desc = (*adapter)->get_desc1();
        if (!desc) return std::unexpected(call_error("GetDesc1", desc.error()));
        const std::string adapter_name = utf8_from_field(desc->description, kAdapterDescriptionUnits);

        for (uint32_t o = 0;; ++o) {
            auto output = (*adapter)->enum_outputs(o);
            if (!output) {
                if (output.error().code == platform::hresult::kDxgiNotFound) break;
                return std::unexpected(call_error("EnumOutputs", output.error()));
            }
            if (!*output) return std::unexpected(no_object_error("EnumOutputs"));
            auto out_desc = (*output)->get_desc();
            if (!out_desc) return std::unexpected(call_error("GetDesc", out_desc.error()));
            // Detached outputs are skipped, so positions in the result don't match EnumOutputs
            // indices.
            if (!out_desc->attached_to_desktop) continue;
            OutputEntry entry;
            // Primary means the output's desktop rectangle starts at (0, 0).
            entry.primary = out_desc->desktop_coordinates.left == 0 && out_desc->desktop_coordinates.top == 0;
            entry.device_name = utf8_from_field(out_desc->device_name, kDeviceNameUnits);
            entry.label = entry.device_name + " on " + adapter_name;
            entry.adapter = *adapter;
            entry.output = *output;
            entry.monitor = out_desc->monitor;
            entries.push_back(std::move(entry));
        }
    }
    // The partition is stable, so order within each group stays enumeration order: outputs A at
    // (64, 0) then B at (0, 0) are listed B, A.
    std::stable_partition(entries.begin(), entries.end(), [](const OutputEntry& e) { return e.primary; });
    return entries;
}

std::string display_name_of(std::string_view device_name) {
    constexpr std::string_view kPrefix = "\\\\.\\";
    while (device_name.starts_with(kPrefix)) device_name.remove_prefix(kPrefix.size());
    return std::string(device_name);
}

std::expected<std::vector<DisplayInfo>, CaptureError> list_displays(dx::Api& api) {
    auto entries = list_outputs(api);
    if (!entries) return std::unexpected(entries.error());
    std::vector<DisplayInfo> displays;
    displays.reserve(entries->size());
    // i is the position in the primary-first list, not an adapter or output index.
    for (size_t i = 0; i < entries->size(); ++i) {
        const OutputEntry& entry = (*entries)[i];
        auto desc = entry.output->get_desc();
        if (!desc) return std::unexpected(call_error("GetDesc", desc.error()));
        const dx::WinRect& r = desc->desktop_coordinates;
        displays.push_back(DisplayInfo{display_name_of(utf8_from_field(desc->device_name, kDeviceNameUnits)), i,
                                       extent(r.left, r.right), extent(r.top, r.bottom), r.left == 0 && r.top == 0});
    }
    return displays;
}

// True only when the platform reports a Portal desktop.
bool screen_chosen_by_system() { return dx::desktop_kind() == dx::DesktopKind::Portal; }

std::expected<std::vector<DisplayInfo>, CaptureError> list_displays() {
    // Lists through the system's own Api.
    auto api = dx::system_api();
    return list_displays(*api);
}

}  // namespace capture
