#pragma once
// One X connection shared by the objects of one factory (one thread).
#include <X11/Xlib.h>

#include <cstdint>
#include <memory>
#include <string>

#include "platform/hresult.h"

namespace platform::dxgi::x11 {

class Connection {
public:
    static WinResult<std::shared_ptr<Connection>> open(const std::string& display_name);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    Display* display() const { return display_; }
    Window root() const { return root_; }
    int screen() const { return screen_; }
    int damage_event_base() const { return damage_event_base_; }
    int randr_event_base() const { return randr_event_base_; }
    // The server's connection broke; nothing more may be asked of it.
    bool dead() const { return dead_; }

    // Reads every queued event without blocking, noting damage and
    // configuration changes. Drain before waiting on the socket.
    void drain_events();
    // Waits at most `timeout_ms` for the socket to become readable.
    void wait_readable(int timeout_ms);

    // Set by drain_events; the duplication clears them.
    bool damaged = false;
    uint64_t configuration_changes = 0;

    // Runs a round trip and answers the first X error since the last call
    // (0 for none).
    int sync_and_take_error();

private:
    explicit Connection(Display* display);
    static void on_io_exit(Display* display, void* self);

    Display* display_ = nullptr;
    Window root_ = 0;
    int screen_ = 0;
    int damage_event_base_ = 0;
    int damage_error_base_ = 0;
    int randr_event_base_ = 0;
    int randr_error_base_ = 0;
    bool dead_ = false;
};

// The first X error seen on this thread since the last take; 0 for none.
int take_x_error();

}  // namespace platform::dxgi::x11
