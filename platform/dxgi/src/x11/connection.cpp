#include "x11/connection.h"

#include <X11/extensions/XShm.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xrandr.h>
#include <poll.h>

#include <cerrno>
#include <mutex>

namespace platform::dxgi::x11 {
namespace {

// Xlib calls the error handler on the thread that reads the reply: each
// connection belongs to one thread, so a per-thread slot is enough.
thread_local int first_x_error = 0;

int note_x_error(Display*, XErrorEvent* event) {
    if (first_x_error == 0) first_x_error = event->error_code ? event->error_code : -1;
    return 0;
}

// Xlib's default ends the process; the connection's exit handler (below)
// marks it dead instead, and its users report the device as removed.
int quiet_io_error(Display*) { return 0; }

void install_handlers_once() {
    static std::once_flag once;
    std::call_once(once, [] {
        XSetErrorHandler(note_x_error);
        XSetIOErrorHandler(quiet_io_error);
    });
}

}  // namespace

int take_x_error() {
    int error = first_x_error;
    first_x_error = 0;
    return error;
}

WinResult<std::shared_ptr<Connection>> Connection::open(const std::string& display_name) {
    install_handlers_once();
    Display* display = XOpenDisplay(display_name.empty() ? nullptr : display_name.c_str());
    if (display == nullptr) {
        const char* shown = display_name.empty() ? XDisplayName(nullptr) : display_name.c_str();
        return fail(hresult::kDxgiNotCurrentlyAvailable,
                    std::string("can't open X display ") + (shown ? shown : ""));
    }
    std::shared_ptr<Connection> connection(new Connection(display));

    int event_base = 0, error_base = 0, major = 0, minor = 0;
    if (!XRRQueryExtension(display, &connection->randr_event_base_, &connection->randr_error_base_) ||
        !XRRQueryVersion(display, &major, &minor) || major < 1 || (major == 1 && minor < 5)) {
        return fail(hresult::kDxgiUnsupported, "the X server lacks XRandR 1.5 monitors");
    }
    if (!XDamageQueryExtension(display, &connection->damage_event_base_, &connection->damage_error_base_)) {
        return fail(hresult::kDxgiUnsupported, "the X server lacks the DAMAGE extension");
    }
    if (!XFixesQueryExtension(display, &event_base, &error_base) || !XFixesQueryVersion(display, &major, &minor) ||
        major < 2) {
        return fail(hresult::kDxgiUnsupported, "the X server lacks XFIXES 2 regions");
    }
    if (!XShmQueryExtension(display)) {
        return fail(hresult::kDxgiUnsupported, "the X server lacks shared-memory images");
    }
    // Damage needs its version announced before use.
    XDamageQueryVersion(display, &major, &minor);
    return connection;
}

Connection::Connection(Display* display)
    : display_(display), root_(DefaultRootWindow(display)), screen_(DefaultScreen(display)) {
    XSetIOErrorExitHandler(display_, &Connection::on_io_exit, this);
}

// Also after an I/O error: the exit handler returned, so Xlib left the
// display in a state that can still be closed.
Connection::~Connection() { XCloseDisplay(display_); }

void Connection::on_io_exit(Display*, void* self) { static_cast<Connection*>(self)->dead_ = true; }

void Connection::drain_events() {
    while (!dead_ && XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        if (event.type == damage_event_base_ + XDamageNotify) {
            damaged = true;
        } else if (event.type == randr_event_base_ + RRScreenChangeNotify ||
                   event.type == randr_event_base_ + RRNotify) {
            XRRUpdateConfiguration(&event);
            ++configuration_changes;
        }
    }
}

void Connection::wait_readable(int timeout_ms) {
    if (dead_) return;
    pollfd fd{ConnectionNumber(display_), POLLIN, 0};
    int rc;
    do {
        rc = ::poll(&fd, 1, timeout_ms);
    } while (rc < 0 && errno == EINTR);
}

int Connection::sync_and_take_error() {
    if (dead_) return -1;
    XSync(display_, False);
    return take_x_error();
}

}  // namespace platform::dxgi::x11
