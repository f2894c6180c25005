/*
 * Implements power requests on Linux. For the system part, a request holds a logind idle
 * inhibitor's file descriptor; for the display part, it holds an X connection whose screen saver
 * is suspended. Each part is taken on its first set and dropped by clear, close or destruction.
 * LinuxPowerRequests only stores options and the reason, so neither the bus nor X is touched until
 * set. X connections are listed in a fixed table, so a process-wide I/O error handler can let them
 * break without ending the process while it passes any other connection to the previous handler.
 */
#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>
#include <fcntl.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

#include <fmt/format.h>

#include "platform/power/power_requests.h"

namespace platform::power {

std::string to_string(const PowerError& error) {
    // With a code, the message gets a suffix, so errno_error gives, for example, "can't reach the
    // system bus: ... (os error 13)".
    if (error.code == 0) return error.message;
    return fmt::format("{} (os error {})", error.message, error.code);
}

std::string debug_string(const PowerError& error) {
    // The doubled braces are fmt escapes for literal braces.
    return fmt::format("PowerError {{ code: {}, message: \"{}\" }}", error.code, error.message);
}

namespace {

// Five seconds, in microseconds, bounds each bus call.
constexpr uint64_t kBusTimeoutUsec = 5'000'000;

// Xlib ends the process when a connection breaks, unless the process-wide
// I/O error handler returns and the connection's exit handler does too. Our
// own display connections are listed here; the handler lets them turn
// unusable quietly and hands every other connection to the handler that was
// installed before. Trivially destructible, as globals must be.
std::array<std::atomic<Display*>, 8> g_quiet_displays{};
std::atomic<XIOErrorHandler> g_previous_io_handler{nullptr};
std::once_flag g_io_handler_once;

// Returns 0 for a listed connection. An unlisted one with no previous handler also gets 0.
int quiet_io_error(Display* display) {
    for (auto& slot : g_quiet_displays) {
        if (slot.load() == display) return 0;
    }
    if (auto previous = g_previous_io_handler.load()) return previous(display);
    return 0;
}

bool make_quiet(Display* display) {
    // The handler is installed once per process, keeping whatever handler was installed before it.
    std::call_once(g_io_handler_once, [] { g_previous_io_handler = XSetIOErrorHandler(quiet_io_error); });
    for (auto& slot : g_quiet_displays) {
        Display* empty = nullptr;
        // Takes the first free slot atomically. With all 8 slots taken, the function returns false
        // and the caller closes the connection. The no-op exit handler lets Xlib's exit path
        // return.
        if (slot.compare_exchange_strong(empty, display)) {
            XSetIOErrorExitHandler(display, [](Display*, void*) {}, nullptr);
            return true;
        }
    }
    return false;
}

void forget_quiet(Display* display) {
    for (auto& slot : g_quiet_displays) {
        Display* expected = display;
        // Clears every slot that holds this connection and leaves the other slots untouched.
        slot.compare_exchange_strong(expected, nullptr);
    }
}

PowerError errno_error(std::string_view what, int code) {
    return PowerError{code, fmt::format("{}: {}", what, std::strerror(code))};
}

// A logind idle inhibitor: held while its file descriptor is open.
std::expected<int, PowerError> take_inhibitor(const LinuxPowerOptions& options, const std::string& reason) {
    sd_bus* bus = nullptr;
    int r;
    // For a given address, each step runs only if the one before it succeeded. sd_bus_unref
    // accepts the null left by a failed sd_bus_new.
    if (options.system_bus_address) {
        r = sd_bus_new(&bus);
        if (r >= 0) r = sd_bus_set_address(bus, options.system_bus_address->c_str());
        if (r >= 0) r = sd_bus_set_bus_client(bus, 1);
        if (r >= 0) r = sd_bus_start(bus);
    } else {
        r = sd_bus_open_system(&bus);
    }
    if (r < 0) {
        sd_bus_unref(bus);
        // sd-bus returns negative errno values, so the code is negated.
        return std::unexpected(errno_error("can't reach the system bus", -r));
    }
    sd_bus_set_method_call_timeout(bus, kBusTimeoutUsec);

    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    // Inhibit with the "idle" kind and "block" mode. The reply carries a file descriptor, and the
    // inhibitor lasts while that descriptor stays open.
    r = sd_bus_call_method(bus, "org.freedesktop.login1", "/org/freedesktop/login1",
                           "org.freedesktop.login1.Manager", "Inhibit", &error, &reply, "ssss", "idle",
                           options.who.c_str(), reason.c_str(), "block");
    std::expected<int, PowerError> result;
    if (r < 0) {
        // logind's own error text is preferred over strerror.
        const std::string text = error.message ? error.message : std::strerror(-r);
        result = std::unexpected(PowerError{-r, fmt::format("logind refused the inhibitor: {}", text)});
    } else {
        int fd = -1;
        r = sd_bus_message_read(reply, "h", &fd);
        // The reply owns its descriptor; keep a copy of our own.
        const int own = r >= 0 ? fcntl(fd, F_DUPFD_CLOEXEC, 3) : -1;
        if (own < 0) {
            // Uses fcntl's errno when the read succeeded, and the read's code otherwise.
            result = std::unexpected(errno_error("logind's inhibitor", r < 0 ? -r : errno));
        } else {
            result = own;
        }
    }
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
    // The bus is not kept, since the inhibitor lives in the duplicated descriptor alone.
    sd_bus_flush_close_unref(bus);
    return result;
}

void close_display(Display* display) {
    // The connection stays listed until XCloseDisplay returns, so an I/O error while it closes
    // still goes through the quiet path.
    XCloseDisplay(display);
    forget_quiet(display);
}

class LinuxPowerRequest final : public PowerRequest {
public:
    LinuxPowerRequest(const LinuxPowerOptions& options, std::string reason)
        : options_(options), reason_(std::move(reason)) {}
    ~LinuxPowerRequest() override { release(); }

    std::expected<void, PowerError> set(RequestType type) override {
        // Setting a type that is already held returns success without taking anything new.
        return type == RequestType::SystemRequired ? set_system() : set_display();
    }

    std::expected<void, PowerError> clear(RequestType type) override {
        if (type == RequestType::SystemRequired) {
            // Clearing a type that was not set gives EINVAL.
            if (inhibitor_ < 0) return std::unexpected(PowerError{EINVAL, "the system request is not set"});
            ::close(inhibitor_);
            inhibitor_ = -1;
            return {};
        }
        if (!display_) return std::unexpected(PowerError{EINVAL, "the display request is not set"});
        // Resumes the screen saver before the connection closes. Closing alone would also end the
        // suspension.
        XScreenSaverSuspend(display_, False);
        close_display(display_);  // flushes the resume first
        display_ = nullptr;
        return {};
    }

    std::expected<void, PowerError> close() override {
        // Never fails. Because release resets both fields, the destructor does nothing more after
        // a close.
        release();
        return {};
    }

private:
    std::expected<void, PowerError> set_system() {
        if (inhibitor_ >= 0) return {};
        auto fd = take_inhibitor(options_, reason_);
        if (!fd) return std::unexpected(fd.error());
        inhibitor_ = *fd;
        return {};
    }

    std::expected<void, PowerError> set_display() {
        if (display_) return {};
        Display* display = XOpenDisplay(options_.display_name ? options_.display_name->c_str() : nullptr);
        // Code 0, because XOpenDisplay gives no errno.
        if (!display) return std::unexpected(PowerError{0, "can't open the X display"});
        // A server that goes away must not end the whole process, as Xlib's
        // default would: the connection just turns unusable.
        if (!make_quiet(display)) {
            // Not listed yet, so the connection is closed directly.
            XCloseDisplay(display);
            return std::unexpected(PowerError{0, "too many display requests at once"});
        }
        int event_base = 0, error_base = 0, major = 0, minor = 0;
        // Suspending needs version 1.1; asking an older server would raise an
        // X error, which Xlib's default handler turns into an exit.
        if (!XScreenSaverQueryExtension(display, &event_base, &error_base) ||
            !XScreenSaverQueryVersion(display, &major, &minor) || (major == 1 && minor < 1) || major < 1) {
            close_display(display);
            return std::unexpected(PowerError{0, "the X display can't suspend its screen saver"});
        }
        // The suspension lasts as long as this connection.
        XScreenSaverSuspend(display, True);
        // Xlib buffers requests, so XSync sends the suspension now and waits for the server to
        // process it.
        XSync(display, False);
        display_ = display;
        return {};
    }

    void release() {
        // Resets each part to its empty value, so release can run any number of times.
        if (inhibitor_ >= 0) ::close(inhibitor_);
        inhibitor_ = -1;
        if (display_) close_display(display_);
        display_ = nullptr;
    }

    // Each request keeps its own copy of the options.
    LinuxPowerOptions options_;
    std::string reason_;
    int inhibitor_ = -1;
    Display* display_ = nullptr;
};

class LinuxPowerRequests final : public PowerRequests {
public:
    explicit LinuxPowerRequests(LinuxPowerOptions options) : options_(std::move(options)) {}

    std::expected<std::unique_ptr<PowerRequest>, PowerError> create_request(std::string_view reason) override {
        // Creation never fails. Bus and X errors show up only at set.
        return std::make_unique<LinuxPowerRequest>(options_, std::string(reason));
    }

private:
    LinuxPowerOptions options_;
};

}  // namespace

std::unique_ptr<PowerRequests> linux_power_requests(LinuxPowerOptions options) {
    return std::make_unique<LinuxPowerRequests>(std::move(options));
}

}  // namespace platform::power
