// The Linux power requests against a private message bus with a stand-in
// logind, and a private X server.
#include "platform/power/power_requests.h"

#include <gtest/gtest.h>
// Xlib's macros (None, Status...) would break gtest's headers: after them.
#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>
#include <fcntl.h>
#include <poll.h>
#include <systemd/sd-bus.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <thread>

#include "child_process.h"

namespace platform::power {
namespace {

using testing_support::ChildProcess;
namespace fs = std::filesystem;

// Names the directory after the process id and the running test's name, so parallel runs and
// separate tests never share a socket; whatever an earlier run left at that path is removed first.
// It reads the current test's info, so it is meant to be called from a test body.
fs::path fresh_dir(const std::string& name) {
    auto dir = fs::path(::testing::TempDir()) /
               (name + "-" + std::to_string(getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

// Answers Inhibit like logind: a pipe whose write end is the inhibitor. The
// read end shows when the client lets go.
class FakeLogind {
public:
    // Polls ready_ every 5 ms for up to 10 s. If serve fails to connect, ready_ stays false and
    // the constructor returns at the deadline, which the test's check on ready() then reports.
    explicit FakeLogind(const std::string& address) {
        thread_ = std::thread([this, address] { serve(address); });
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!ready_ && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    // Setting stop_ ends serve's loop within one 50 ms wait, so join returns. The read end is
    // closed only after the thread that writes it has finished.
    ~FakeLogind() {
        stop_ = true;
        thread_.join();
        if (read_end_ >= 0) ::close(read_end_);
    }

    bool ready() const { return ready_; }
    std::vector<std::string> arguments() {
        std::lock_guard lock(mutex_);
        return arguments_;
    }
    // Whether every copy of the inhibitor has been closed, waiting up to 5 s.
    bool released() {
        int fd;
        {
            std::lock_guard lock(mutex_);
            fd = read_end_;
        }
        // -1 means Inhibit was never called, so nothing counts as released.
        if (fd < 0) return false;
        pollfd p{fd, POLLIN, 0};
        // POLLHUP on a pipe's read end appears only once no write end is open anywhere. on_inhibit
        // closed its own copy, so this waits on the copy the client received in the reply.
        return poll(&p, 1, 5000) == 1 && (p.revents & POLLHUP);
    }

private:
    // Runs on the serve thread. It reads the four strings Inhibit takes, records them, and answers
    // with the write end of a new pipe as the "h" (descriptor) reply. A negative errno return
    // makes sd-bus send an error reply. O_CLOEXEC keeps both ends out of any program the test
    // executes.
    static int on_inhibit(sd_bus_message* m, void* self_ptr, sd_bus_error*) {
        auto* self = static_cast<FakeLogind*>(self_ptr);
        const char *what, *who, *why, *mode;
        int r = sd_bus_message_read(m, "ssss", &what, &who, &why, &mode);
        if (r < 0) return r;
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) return -errno;
        {
            std::lock_guard lock(self->mutex_);
            self->arguments_ = {what, who, why, mode};
            self->read_end_ = fds[0];
        }
        r = sd_bus_reply_method_return(m, "h", fds[1]);  // the reply keeps its own copy
        ::close(fds[1]);
        return r;
    }

    // Connects as a bus client, not as a direct peer. It negotiates descriptor passing so the "h"
    // reply can carry the pipe, exports the Manager interface at logind's object path and takes
    // logind's well-known name. Any failing step leaves ok false, so ready_ reports it and the
    // loop is skipped.
    void serve(const std::string& address) {
        static const sd_bus_vtable vtable[] = {
            SD_BUS_VTABLE_START(0),
            SD_BUS_METHOD("Inhibit", "ssss", "h", on_inhibit, SD_BUS_VTABLE_UNPRIVILEGED),
            SD_BUS_VTABLE_END,
        };
        sd_bus* bus = nullptr;
        bool ok = sd_bus_new(&bus) >= 0 && sd_bus_set_address(bus, address.c_str()) >= 0 &&
                  sd_bus_set_bus_client(bus, 1) >= 0 && sd_bus_negotiate_fds(bus, 1) >= 0 &&
                  sd_bus_start(bus) >= 0 &&
                  sd_bus_add_object_vtable(bus, nullptr, "/org/freedesktop/login1",
                                           "org.freedesktop.login1.Manager", vtable, this) >= 0 &&
                  sd_bus_request_name(bus, "org.freedesktop.login1", 0) >= 0;
        ready_ = ok;
        while (ok && !stop_) {
            // A result of 0 means nothing was pending, so it waits up to 50 ms (50'000 µs) and
            // stop_ is noticed promptly. A negative result, such as the daemon going away, ends
            // serving.
            int r = sd_bus_process(bus, nullptr);
            if (r < 0) break;
            if (r == 0) sd_bus_wait(bus, 50'000);
        }
        // Flushing sends any queued reply before the connection closes.
        sd_bus_flush_close_unref(bus);
    }

    std::thread thread_;
    std::atomic<bool> ready_{false};
    std::atomic<bool> stop_{false};
    // Guards arguments_ and read_end_, which the bus thread writes and the test thread reads.
    // ready_ and stop_ cross threads as atomics instead.
    std::mutex mutex_;
    std::vector<std::string> arguments_;
    int read_end_ = -1;
};

// Checks every 5 ms, up to 1000 times (about 5 s), and reports whether the path exists at the end.
bool wait_for_file(const fs::path& path) {
    for (int i = 0; i < 1000 && !fs::exists(path); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return fs::exists(path);
}

// A private bus daemon listens on a socket in a fresh directory, and the fake serves logind on it.
// The requests use that bus as their system bus, so SystemRequired must call Inhibit with these
// arguments, and clearing must close the received descriptor.
TEST(LinuxPowerRequests, SystemRequestHoldsALogindInhibitor) {
    const auto dir = fresh_dir("bus");
    const auto socket = dir / "bus";
    const std::string address = "unix:path=" + socket.string();
    // --nofork keeps the daemon as the forked child itself, so ChildProcess's SIGTERM and waitpid
    // reach it.
    ChildProcess daemon({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + address});
    ASSERT_TRUE(daemon.started());
    ASSERT_TRUE(wait_for_file(socket));
    FakeLogind logind(address);
    ASSERT_TRUE(logind.ready());

    auto requests = linux_power_requests({.system_bus_address = address});
    auto request = requests->create_request("Sharing the screen to a room");
    ASSERT_TRUE(request);
    auto set = (*request)->set(RequestType::SystemRequired);
    ASSERT_TRUE(set) << to_string(set.error());
    EXPECT_EQ(logind.arguments(),
              (std::vector<std::string>{"idle", "Lumaspire", "Sharing the screen to a room", "block"}));
    ASSERT_TRUE((*request)->clear(RequestType::SystemRequired));
    // True only once clear has closed the descriptor the reply delivered.
    EXPECT_TRUE(logind.released());
    EXPECT_TRUE((*request)->close());
    fs::remove_all(dir);
}

// The socket path cannot exist. create_request still succeeds, so the bus is reached only on set.
// The formatted error appends the OS error text and number, and the debug form shows code 2
// (ENOENT).
TEST(LinuxPowerRequests, NoBusFailsCleanly) {
    auto requests = linux_power_requests({.system_bus_address = "unix:path=/nonexistent/lumaspire/bus"});
    auto request = requests->create_request("test");
    ASSERT_TRUE(request);
    auto set = (*request)->set(RequestType::SystemRequired);
    ASSERT_FALSE(set);
    EXPECT_EQ(fmt::format("{}", set.error()), "can't reach the system bus: No such file or directory (os error 2)");
    EXPECT_EQ(debug_string(set.error()),
              "PowerError { code: 2, message: \"can't reach the system bus: No such file or directory\" }");
    EXPECT_FALSE((*request)->clear(RequestType::SystemRequired));  // nothing was set
    EXPECT_TRUE((*request)->close());
}

// A private X server; the display number comes back through a pipe.
class PrivateXServer {
public:
    // Xvfb writes the display number it chose, then a newline, to the descriptor given with
    // -displayfd. That write end is the one ChildProcess leaves open. The parent closes its copy,
    // so a server that dies gives end of file instead of a hang. Bytes are read one at a time
    // until a newline, end of file or 10 s of silence; for example, "1\n" gives ":1". If nothing
    // arrives, name_ stays empty.
    PrivateXServer() {
        int fds[2];
        if (pipe(fds) != 0) return;
        server_ = std::make_unique<ChildProcess>(
            std::vector<std::string>{"Xvfb", "-displayfd", std::to_string(fds[1]), "-noreset",
                                     "-nolisten", "tcp", "-screen", "0", "320x240x24"},
            fds[1]);
        ::close(fds[1]);
        std::string number;
        pollfd p{fds[0], POLLIN, 0};
        char c;
        while (poll(&p, 1, 10000) == 1 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        ::close(fds[0]);
        if (!number.empty()) name_ = ":" + number;
    }
    const std::string& name() const { return name_; }

private:
    std::unique_ptr<ChildProcess> server_;
    std::string name_;
};

// Asks the screen saver extension for the root window's state: ScreenSaverOn, ScreenSaverOff or
// ScreenSaverDisabled.
int screen_saver_state(Display* display) {
    XScreenSaverInfo* info = XScreenSaverAllocInfo();
    XScreenSaverQueryInfo(display, DefaultRootWindow(display), info);
    const int state = info->state;
    XFree(info);
    return state;
}

// Whether the screen saver comes on within `wait`.
bool saver_comes_on(Display* display, std::chrono::milliseconds wait) {
    // Checks every 50 ms and returns true at the first ScreenSaverOn seen before the deadline.
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (std::chrono::steady_clock::now() < deadline) {
        if (screen_saver_state(display) == ScreenSaverOn) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

TEST(LinuxPowerRequests, DisplayRequestSuspendsTheScreenSaver) {
    PrivateXServer x;
    ASSERT_FALSE(x.name().empty());
    // A separate client connection, independent of the one the requests open, used to set and
    // watch the saver.
    Display* observer = XOpenDisplay(x.name().c_str());
    ASSERT_NE(observer, nullptr);

    auto requests = linux_power_requests({.display_name = x.name()});
    auto request = requests->create_request("test");
    ASSERT_TRUE(request);
    auto set = (*request)->set(RequestType::DisplayRequired);
    ASSERT_TRUE(set) << to_string(set.error());

    // A one-second screen saver stays off while the request holds...
    XSetScreenSaver(observer, 1, 0, DefaultBlanking, DefaultExposures);
    // Resetting restarts the idle timer, and XSync makes sure the server has applied both calls
    // before the timing below starts.
    XResetScreenSaver(observer);
    XSync(observer, False);
    // 1600 ms outlasts the 1 s timeout, so without the request the saver would have come on.
    EXPECT_FALSE(saver_comes_on(observer, std::chrono::milliseconds(1600)));
    // ...and comes on once it is cleared.
    ASSERT_TRUE((*request)->clear(RequestType::DisplayRequired));
    EXPECT_TRUE(saver_comes_on(observer, std::chrono::milliseconds(5000)));
    EXPECT_TRUE((*request)->close());
    XCloseDisplay(observer);
}

// Destroying PrivateXServer sends SIGTERM to Xvfb and waits for it, so the requests' connection is
// lost. clear's result is ignored because it may fail, and reaching close() at all shows the lost
// connection did not end the process.
TEST(LinuxPowerRequests, XServerGoingAwayDoesNotEndTheProcess) {
    auto x = std::make_unique<PrivateXServer>();
    ASSERT_FALSE(x->name().empty());
    auto requests = linux_power_requests({.display_name = x->name()});
    auto request = requests->create_request("test");
    ASSERT_TRUE(request);
    ASSERT_TRUE((*request)->set(RequestType::DisplayRequired));
    x.reset();  // the server ends while the request holds its connection
    (void)(*request)->clear(RequestType::DisplayRequired);
    EXPECT_TRUE((*request)->close());
}

TEST(LinuxPowerRequests, NoDisplayFailsCleanly) {
    // No X server can be listening at this socket path, so set fails with the fixed message, while
    // create_request still succeeds.
    auto requests = linux_power_requests({.display_name = "unix:/nonexistent/lumaspire"});
    auto request = requests->create_request("test");
    ASSERT_TRUE(request);
    auto set = (*request)->set(RequestType::DisplayRequired);
    ASSERT_FALSE(set);
    EXPECT_EQ(to_string(set.error()), "can't open the X display");
}

}  // namespace
}  // namespace platform::power
