#pragma once
// The session-bus side of the screen-cast portal, over sd-bus: its method
// calls and the Response of each request they start. sd-bus runs no loop of
// its own, so every wait here is ours: a few tens of milliseconds at a time,
// asking between them whether the person pressed Stop.
#include <systemd/sd-bus.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/hresult.h"

namespace platform::dxgi::portal {

inline constexpr char kPortalName[] = "org.freedesktop.portal.Desktop";
inline constexpr char kPortalPath[] = "/org/freedesktop/portal/desktop";
inline constexpr char kScreenCast[] = "org.freedesktop.portal.ScreenCast";

// One option of a call's a{sv}: a string, an unsigned or a boolean.
struct Option {
    std::string key;
    char type = 's';  // 's', 'o', 'u' or 'b'
    std::string text;
    uint32_t number = 0;
};

// A stream that Start hands over: the PipeWire node and, where the portal
// says, the monitor's size in its logical pixels.
struct StreamInfo {
    uint32_t node_id = 0;
    int32_t logical_width = 0;
    int32_t logical_height = 0;
};

// What a Response carries that we read.
struct Results {
    std::string session_handle;
    std::string restore_token;
    std::vector<StreamInfo> streams;
};

class Bus {
public:
    // The session bus of $DBUS_SESSION_BUS_ADDRESS; kDxgiUnsupported when
    // there is none.
    static WinResult<std::unique_ptr<Bus>> open(std::function<bool()> stop_requested);
    ~Bus();
    Bus(const Bus&) = delete;
    Bus& operator=(const Bus&) = delete;

    // A fresh handle token, and the request path the portal will use for it.
    std::string next_token();
    std::string request_path(const std::string& token) const;

    // Calls a portal method that starts a request and waits for the
    // request's Response: its results when the answer is 0; kCancelled for
    // 1 (the person cancelled) or for Stop; kDxgiNotCurrentlyAvailable for
    // other answers. `patient` waits as long as the person takes (a dialog
    // may be up); otherwise the wait is bounded. `leading` are the
    // arguments before the options (object paths as 'o', strings as 's').
    WinResult<Results> request(const std::string& method, const std::vector<Option>& leading,
                               std::vector<Option> options, bool patient);

    // OpenPipeWireRemote: a file descriptor of our own for PipeWire.
    WinResult<int> open_pipewire_remote(const std::string& session_handle);

    // Watches the session's Closed signal; closed() reads what came.
    WinResult<void> watch_session(const std::string& session_handle);
    bool closed() const { return closed_; }
    // Session.Close, sent without waiting for an answer.
    void close_session(const std::string& session_handle);

    // The connection's descriptor, readable when messages wait, and a step
    // that handles every waiting message without blocking.
    int fd() const;
    // False once the connection broke.
    bool dispatch();

private:
    Bus(sd_bus* bus, std::function<bool()> stop_requested);
    // Waits for `done`, stepping every few tens of milliseconds; a deadline
    // of max() waits without end. Stop and a portal that leaves the bus end
    // it early.
    WinResult<void> wait_until(const std::function<bool()>& done, std::chrono::steady_clock::time_point deadline,
                               const std::string& step);

    sd_bus* bus_ = nullptr;
    std::function<bool()> stop_requested_;
    std::string sender_;
    uint32_t tokens_ = 0;
    sd_bus_slot* owner_slot_ = nullptr;
    sd_bus_slot* closed_slot_ = nullptr;
    bool portal_left_ = false;
    bool closed_ = false;
};

// The failure for a D-Bus error: the portal missing, or its ScreenCast,
// names what to install.
WinError bus_error(const std::string& step, const sd_bus_error& error, int code);

}  // namespace platform::dxgi::portal
