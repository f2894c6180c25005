// The X server as the one adapter, its XRandR monitors as the outputs.
#include <X11/Xatom.h>
#include <X11/extensions/Xrandr.h>

#include <cmath>
#include <cstdlib>
#include <string_view>

#include "platform/dxgi/x11.h"
#include "x11/objects.h"

namespace platform::dxgi::x11 {
namespace {

// Each char becomes one char16_t, so the length is unchanged.
std::u16string widen(std::string_view text) {
    // Monitor names and server strings are ASCII in practice; anything else
    // is carried unit by unit from Latin-1.
    return std::u16string(text.begin(), text.end());
}

uint32_t rotation_of(Rotation rotation) {
    // Only the low four bits, the rotation bits, are kept, so reflections are ignored. A value
    // with no single rotation bit set maps to UNSPECIFIED.
    switch (rotation & 0xF) {
        case RR_Rotate_0: return rotation::IDENTITY;
        case RR_Rotate_90: return rotation::ROTATE90;
        case RR_Rotate_180: return rotation::ROTATE180;
        case RR_Rotate_270: return rotation::ROTATE270;
        default: return rotation::UNSPECIFIED;
    }
}

// The DPI of the whole screen: Xft.dpi from the root window's resources,
// read from the server each time (Xlib's own copy is taken only once).
class X11Monitor final : public Monitor {
public:
    explicit X11Monitor(std::shared_ptr<Connection> connection) : connection_(std::move(connection)) {}

    // Reads up to 1 << 20 32-bit units of the property. A missing property, or one that is not an
    // 8-bit string, leaves the text empty and so gives 96. The same value serves for both axes.
    WinResult<Dpi> get_dpi_for_monitor() override {
        if (connection_->dead()) return fail(hresult::kDxgiDeviceRemoved, "the X server connection broke");
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        int rc = XGetWindowProperty(connection_->display(), connection_->root(), XA_RESOURCE_MANAGER, 0, 1 << 20,
                                    False, XA_STRING, &type, &format, &count, &after, &data);
        // Clears any error from this request, so it does not appear at a later check.
        take_x_error();
        if (rc != Success) return fail(hresult::kFail, "the root window's resources can't be read");
        std::string resources;
        if (data != nullptr) {
            // With format 8, count is in bytes.
            if (type == XA_STRING && format == 8) resources.assign(reinterpret_cast<char*>(data), count);
            XFree(data);
        }
        auto dpi = xft_dpi(resources);
        if (!dpi) return std::unexpected(dpi.error());
        return Dpi{*dpi, *dpi};
    }

    // Without the resource, X11 programs assume 96.
    static WinResult<uint32_t> xft_dpi(std::string_view resources) {
        // Walks the text line by line; the first line whose key is exactly Xft.dpi decides.
        // Trailing blanks in the key are trimmed but leading ones are not, and lines without a
        // colon are skipped.
        while (!resources.empty()) {
            size_t end = resources.find('\n');
            std::string_view line = resources.substr(0, end);
            resources = end == std::string_view::npos ? std::string_view{} : resources.substr(end + 1);
            size_t colon = line.find(':');
            if (colon == std::string_view::npos) continue;
            std::string_view key = line.substr(0, colon);
            while (!key.empty() && (key.back() == ' ' || key.back() == '\t')) key.remove_suffix(1);
            if (key != "Xft.dpi") continue;
            std::string value(line.substr(colon + 1));
            char* rest = nullptr;
            // strtod skips leading blanks in the value. Example: "Xft.dpi:\t144.6" gives 145,
            // while "Xft.dpi: abc" fails.
            double dpi = std::strtod(value.c_str(), &rest);
            // The upper bound keeps the rounded value well within uint32_t.
            if (rest == value.c_str() || !std::isfinite(dpi) || dpi < 0 || dpi > 1e6) {
                return fail(hresult::kFail, "Xft.dpi is not a number");
            }
            return static_cast<uint32_t>(std::lround(dpi));
        }
        return 96u;
    }

private:
    std::shared_ptr<Connection> connection_;
};

// query_output5 and query_output1 answer this same object through shared_from_this, so it must be
// owned by a shared_ptr, as enum_outputs makes it.
class X11Output final : public Output,
                        public Output5,
                        public Output1,
                        public std::enable_shared_from_this<X11Output> {
public:
    X11Output(std::shared_ptr<Connection> connection, MonitorEntry entry)
        : connection_(std::move(connection)), entry_(std::move(entry)) {}

    WinResult<OutputDesc> get_desc() override {
        OutputDesc desc;
        // Example: the monitor "DP-1" becomes \\.\DP-1.
        desc.device_name = u"\\\\.\\" + widen(entry_.name);
        desc.desktop_coordinates = entry_.rect;
        desc.attached_to_desktop = entry_.attached;
        desc.rotation = entry_.rotation;
        // A new monitor object is made on each call; it reads the DPI from the server whenever
        // asked.
        desc.monitor = std::make_shared<X11Monitor>(connection_);
        return desc;
    }

    WinResult<std::shared_ptr<Output5>> query_output5() override {
        return std::static_pointer_cast<Output5>(shared_from_this());
    }
    WinResult<std::shared_ptr<Output1>> query_output1() override {
        return std::static_pointer_cast<Output1>(shared_from_this());
    }

    WinResult<std::shared_ptr<OutputDuplication>> duplicate_output1(Device& device,
                                                                    std::span<const uint32_t> formats) override {
        bool bgra = false;
        // BGRA must be among the offered formats; its place in the list does not matter.
        for (uint32_t f : formats) bgra = bgra || f == format::B8G8R8A8_UNORM;
        if (!bgra) return fail(hresult::kDxgiUnsupported, "only BGRA desktops can be duplicated");
        return duplicate_on(device, true);
    }

    WinResult<std::shared_ptr<OutputDuplication>> duplicate_output(Device& device) override {
        return duplicate_on(device, false);
    }

private:
    WinResult<std::shared_ptr<OutputDuplication>> duplicate_on(Device& device, bool require_bgra) {
        auto* x11_device = dynamic_cast<X11Device*>(&device);
        // The device must hold this very Connection object (a pointer comparison), not merely one
        // opened on the same display.
        if (x11_device == nullptr || x11_device->connection() != connection_) {
            return fail(hresult::kInvalidArg, "the device belongs to another display connection");
        }
        if (!entry_.attached) return fail(hresult::kDxgiNotCurrentlyAvailable, "the monitor is off screen");
        return duplicate(*x11_device, entry_, require_bgra);
    }

    std::shared_ptr<Connection> connection_;
    MonitorEntry entry_;
};

class X11Adapter final : public Adapter {
public:
    X11Adapter(std::shared_ptr<Connection> connection, std::vector<MonitorEntry> monitors)
        : connection_(std::move(connection)), monitors_(std::move(monitors)) {}

    // Example: "X server :0 (vendor)", built from the display string and the server vendor.
    WinResult<AdapterDesc1> get_desc1() override {
        Display* display = connection_->display();
        std::string text = std::string("X server ") + DisplayString(display) + " (" + ServerVendor(display) + ")";
        return AdapterDesc1{widen(text)};
    }

    // The list is the one read when the adapter was enumerated; later monitor changes need a new
    // adapter.
    WinResult<std::shared_ptr<Output>> enum_outputs(uint32_t index) override {
        if (index >= monitors_.size()) return fail(hresult::kDxgiNotFound);
        return std::make_shared<X11Output>(connection_, monitors_[index]);
    }

    // The context holds no connection; it works only through the textures passed to it.
    WinResult<DeviceAndContext> d3d11_create_device() override {
        if (connection_->dead()) return fail(hresult::kDxgiDeviceRemoved, "the X server connection broke");
        return DeviceAndContext{std::make_shared<X11Device>(connection_), std::make_shared<X11Context>()};
    }

private:
    std::shared_ptr<Connection> connection_;
    std::vector<MonitorEntry> monitors_;
};

class X11Factory final : public Factory {
public:
    explicit X11Factory(std::shared_ptr<Connection> connection) : connection_(std::move(connection)) {}

    // There is only one adapter, index 0. The monitor list is read from the server on each call.
    WinResult<std::shared_ptr<Adapter>> enum_adapters1(uint32_t index) override {
        if (index > 0) return fail(hresult::kDxgiNotFound);
        auto monitors = read_monitors(*connection_);
        if (!monitors) return std::unexpected(monitors.error());
        return std::make_shared<X11Adapter>(connection_, std::move(*monitors));
    }

private:
    std::shared_ptr<Connection> connection_;
};

class X11Api final : public Api {
public:
    explicit X11Api(std::string display_name) : display_name_(std::move(display_name)) {}

    // Each factory opens its own connection, so objects from different factories cannot be mixed.
    WinResult<std::shared_ptr<Factory>> create_dxgi_factory1() override {
        auto connection = Connection::open(display_name_);
        if (!connection) return std::unexpected(connection.error());
        return std::make_shared<X11Factory>(std::move(*connection));
    }

    // X11 reports physical pixels already; there is nothing to switch.
    bool set_process_dpi_awareness_per_monitor_v2() override { return true; }

private:
    std::string display_name_;
};

// The rotation of the CRTC driving the given output. An output without a CRTC, or null resources,
// gives UNSPECIFIED.
uint32_t crtc_rotation(Display* display, XRRScreenResources* resources, RROutput output) {
    if (resources == nullptr) return rotation::UNSPECIFIED;
    uint32_t result = rotation::UNSPECIFIED;
    if (XRROutputInfo* info = XRRGetOutputInfo(display, resources, output)) {
        if (info->crtc != None) {
            if (XRRCrtcInfo* crtc = XRRGetCrtcInfo(display, resources, info->crtc)) {
                result = rotation_of(crtc->rotation);
                XRRFreeCrtcInfo(crtc);
            }
        }
        XRRFreeOutputInfo(info);
    }
    return result;
}

}  // namespace

// Lists only active monitors, in the server's order. A monitor partly off screen is clipped: at
// x=-100, 1920 wide, on a 1920-wide screen, it becomes 0..1820. A monitor wholly off screen is not
// attached and keeps its unclipped rect.
WinResult<std::vector<MonitorEntry>> read_monitors(Connection& connection) {
    Display* display = connection.display();
    const long screen_w = DisplayWidth(display, connection.screen());
    const long screen_h = DisplayHeight(display, connection.screen());
    int count = 0;
    XRRMonitorInfo* monitors = XRRGetMonitors(display, connection.root(), True, &count);
    if (connection.dead()) return fail(hresult::kDxgiDeviceRemoved, "the X server connection broke");
    // A null list with a nonzero count is a failure; a null list with zero monitors gives an empty
    // vector.
    if (monitors == nullptr && count != 0) return fail(hresult::kFail, "the X server did not list its monitors");
    XRRScreenResources* resources = XRRGetScreenResourcesCurrent(display, connection.root());
    std::vector<MonitorEntry> entries;
    for (int i = 0; i < count; ++i) {
        const XRRMonitorInfo& m = monitors[i];
        MonitorEntry entry;
        if (char* name = XGetAtomName(display, m.name)) {
            entry.name = name;
            XFree(name);
        }
        long l = std::max<long>(m.x, 0), t = std::max<long>(m.y, 0);
        long r = std::min<long>(long{m.x} + m.width, screen_w), b = std::min<long>(long{m.y} + m.height, screen_h);
        entry.attached = r > l && b > t;
        if (entry.attached) {
            entry.rect = WinRect{static_cast<int32_t>(l), static_cast<int32_t>(t), static_cast<int32_t>(r),
                                 static_cast<int32_t>(b)};
        } else {
            entry.rect = WinRect{m.x, m.y, m.x + m.width, m.y + m.height};
        }
        // Rotation comes from the monitor's first output only.
        if (m.noutput > 0) entry.rotation = crtc_rotation(display, resources, m.outputs[0]);
        entries.push_back(std::move(entry));
    }
    if (resources) XRRFreeScreenResources(resources);
    if (monitors) XRRFreeMonitors(monitors);
    // Drops any X error these requests raised, so it is not blamed on a later request.
    take_x_error();
    return entries;
}

// Exposes the same parser that the monitor's DPI uses.
WinResult<uint32_t> parse_xft_dpi(std::string_view resources) { return X11Monitor::xft_dpi(resources); }

}  // namespace platform::dxgi::x11

namespace platform::dxgi {

// Stores only the display name; a connection is opened by each create_dxgi_factory1.
std::shared_ptr<Api> x11_api(std::string display_name) {
    return std::make_shared<x11::X11Api>(std::move(display_name));
}

}  // namespace platform::dxgi
