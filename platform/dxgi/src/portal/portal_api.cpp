// The screen-cast portal as the one adapter with one output: the screen the
// system's dialog lets the person pick.
#include "platform/dxgi/portal.h"

#include <cmath>

#include "portal/objects.h"

namespace platform::dxgi::portal {
namespace {

// A re-open looks the display up by this name: it stays the same whichever
// screen the person picks.
constexpr char16_t kDeviceName[] = u"\\\\.\\WAYLAND1";
constexpr char16_t kAdapterName[] = u"screen-cast portal";

// The chosen screen's DPI: 96 at one picture pixel per logical pixel.
class PortalMonitor final : public Monitor {
public:
    explicit PortalMonitor(std::shared_ptr<ScreenInfo> screen) : screen_(std::move(screen)) {}
    WinResult<Dpi> get_dpi_for_monitor() override {
        if (screen_->stream_width == 0 || screen_->logical_width <= 0) {
            return fail(hresult::kFail, "the portal gave no logical size for the screen");
        }
        const auto dpi = static_cast<uint32_t>(std::lround(96.0 * screen_->stream_width / screen_->logical_width));
        return Dpi{dpi, dpi};
    }

private:
    std::shared_ptr<ScreenInfo> screen_;
};

class PortalOutput final : public Output, public Output1, public std::enable_shared_from_this<PortalOutput> {
public:
    explicit PortalOutput(std::shared_ptr<Shared> shared)
        : shared_(std::move(shared)), screen_(std::make_shared<ScreenInfo>()) {}

    WinResult<OutputDesc> get_desc() override {
        OutputDesc desc;
        desc.device_name = kDeviceName;
        desc.desktop_coordinates = WinRect{0, 0, static_cast<int32_t>(shared_->last_width),
                                           static_cast<int32_t>(shared_->last_height)};
        desc.attached_to_desktop = true;
        desc.rotation = rotation::IDENTITY;
        desc.monitor = std::make_shared<PortalMonitor>(screen_);
        return desc;
    }

    // The newer call would be tried first and then the older one: one
    // dialog is enough, so only the older one exists.
    WinResult<std::shared_ptr<Output5>> query_output5() override { return fail(hresult::kNoInterface); }
    WinResult<std::shared_ptr<Output1>> query_output1() override {
        return std::static_pointer_cast<Output1>(shared_from_this());
    }

    WinResult<std::shared_ptr<OutputDuplication>> duplicate_output(Device& device) override {
        if (dynamic_cast<PortalDevice*>(&device) == nullptr) {
            return fail(hresult::kInvalidArg, "the device is not the portal's");
        }
        return duplicate_screen(*shared_, *screen_);
    }

private:
    std::shared_ptr<Shared> shared_;
    std::shared_ptr<ScreenInfo> screen_;
};

class PortalAdapter final : public Adapter {
public:
    explicit PortalAdapter(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
    WinResult<AdapterDesc1> get_desc1() override { return AdapterDesc1{kAdapterName}; }
    WinResult<std::shared_ptr<Output>> enum_outputs(uint32_t index) override {
        if (index > 0) return fail(hresult::kDxgiNotFound);
        return std::make_shared<PortalOutput>(shared_);
    }
    WinResult<DeviceAndContext> d3d11_create_device() override {
        return DeviceAndContext{std::make_shared<PortalDevice>(), std::make_shared<PortalContext>()};
    }

private:
    std::shared_ptr<Shared> shared_;
};

class PortalFactory final : public Factory {
public:
    explicit PortalFactory(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
    WinResult<std::shared_ptr<Adapter>> enum_adapters1(uint32_t index) override {
        if (index > 0) return fail(hresult::kDxgiNotFound);
        return std::make_shared<PortalAdapter>(shared_);
    }

private:
    std::shared_ptr<Shared> shared_;
};

class PortalApi final : public Api {
public:
    explicit PortalApi(PortalOptions options) : shared_(std::make_shared<Shared>()) {
        shared_->options = std::move(options);
    }
    // Nothing is touched until a screen is duplicated: listing the display
    // asks the person nothing.
    WinResult<std::shared_ptr<Factory>> create_dxgi_factory1() override {
        return std::make_shared<PortalFactory>(shared_);
    }
    // Picture pixels are what the stream carries; there is nothing to switch.
    bool set_process_dpi_awareness_per_monitor_v2() override { return true; }

private:
    std::shared_ptr<Shared> shared_;
};

}  // namespace
}  // namespace platform::dxgi::portal

namespace platform::dxgi {

std::shared_ptr<Api> portal_api(PortalOptions options) {
    return std::make_shared<portal::PortalApi>(std::move(options));
}

}  // namespace platform::dxgi
