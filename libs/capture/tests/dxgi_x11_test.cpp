// Desktop duplication of a private Xvfb through the X11 layer.
#include <dirent.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <set>
#include <string>

#include "capture/display_info.h"
#include "capture/dxgi.h"
#include "platform/dxgi/testing/held_display_number.h"
#include "platform/dxgi/testing/screen_repainter.h"
#include "platform/dxgi/testing/shm_limit.h"
#include "platform/dxgi/testing/xvfb.h"
#include "platform/dxgi/x11.h"
#include "platform/signals/broken_pipe.h"

namespace capture {
namespace {

using media::Rect;
using platform::dxgi::testing::ScreenRepainter;
using platform::dxgi::testing::ShmLimit;
using platform::dxgi::testing::Xvfb;
using namespace std::chrono_literals;

// The real clock, which the test can move forward to reach the next scale
// check without waiting for it; its sleeps are real.
class SkewedClock final : public base::Clock {
public:
    base::Duration skew{};
    base::Instant now() const override { return base::system_clock().now() + skew; }
    base::FileTime file_time() const override {
        return base::FileTime{base::system_clock().file_time().ticks + uint64_t(skew / std::chrono::nanoseconds(100))};
    }
    void sleep_until(base::Instant deadline) override { base::system_clock().sleep_until(deadline - skew); }
};

class DxgiOnX11 : public ::testing::Test {
protected:
    void start(Xvfb::Options options) {
        auto server = Xvfb::start(options);
        ASSERT_TRUE(server.has_value()) << server.error();
        xvfb = std::move(*server);
    }
    DxgiEnvironment environment() { return DxgiEnvironment{platform::dxgi::x11_api(xvfb->display()), &clock_}; }
    void skip_ahead(base::Duration d) { clock_.skew += d; }

    std::unique_ptr<Dxgi> open(size_t index) {
        auto made = Dxgi::create(index, environment());
        EXPECT_TRUE(made.has_value()) << to_string(made.error());
        return made ? std::move(*made) : nullptr;
    }

    // Polls until a frame comes (a new session may first answer "nothing").
    std::optional<media::BgraFrame> frame_from(Dxgi& dxgi) {
        for (int i = 0; i < 20; ++i) {
            auto next = dxgi.next_frame(200ms);
            EXPECT_TRUE(next.has_value()) << to_string(next.error());
            if (!next) return std::nullopt;
            if (*next) return *next;
        }
        return std::nullopt;
    }

    std::string vendor_label(const std::string& monitor) {
        return "\\\\.\\" + monitor + " on X server " + xvfb->display() + " (The X.Org Foundation)";
    }

    std::unique_ptr<Xvfb> xvfb;
    SkewedClock clock_;
};

uint32_t pixel_at(const media::BgraFrame& frame, uint32_t x, uint32_t y) {
    uint32_t value = 0;
    std::memcpy(&value, frame.data.data() + size_t{frame.stride} * y + size_t{x} * 4, 4);
    return value & 0xFFFFFF;
}

bool covered(std::span<const Rect> rects, Rect r) {
    for (uint32_t y = r.top; y < r.bottom; ++y) {
        for (uint32_t x = r.left; x < r.right; ++x) {
            bool in = false;
            for (const Rect& d : rects) in = in || (x >= d.left && x < d.right && y >= d.top && y < d.bottom);
            if (!in) return false;
        }
    }
    return true;
}

TEST_F(DxgiOnX11, TwoMonitorsAreListedAndEachIsDuplicatedInItsOwnPixels) {
    start({640, 240, 24});
    ASSERT_EQ(xvfb->run({"xrandr", "--setmonitor", "left", "320/80x240/60+0+0", "none"}), 0);
    ASSERT_EQ(xvfb->run({"xrandr", "--setmonitor", "right", "320/80x240/60+320+0", "none"}), 0);
    auto api = platform::dxgi::x11_api(xvfb->display());
    auto displays = list_displays(*api);
    ASSERT_TRUE(displays.has_value()) << to_string(displays.error());
    ASSERT_EQ(displays->size(), 3u);
    std::optional<DisplayInfo> right;
    for (const DisplayInfo& d : *displays) {
        if (d.name == "right") right = d;
    }
    ASSERT_TRUE(right);
    EXPECT_EQ(right->index, 2u);  // behind the two at the origin
    EXPECT_EQ(right->width, 320u);
    EXPECT_EQ(right->height, 240u);
    EXPECT_FALSE(right->primary);
    EXPECT_TRUE((*displays)[0].primary && (*displays)[1].primary);

    auto dxgi = open(right->index);
    ASSERT_TRUE(dxgi);
    EXPECT_EQ(dxgi->describe(), "DXGI desktop duplication: " + vendor_label("right") + " (320x240, scale 100%)");
    auto first = frame_from(*dxgi);
    ASSERT_TRUE(first);
    EXPECT_EQ(std::vector<Rect>(first->dirty.begin(), first->dirty.end()), (std::vector<Rect>{{0, 0, 320, 240}}));

    ASSERT_TRUE(xvfb->fill_rect(10, 10, 50, 50, 0xFF0000));     // left only
    ASSERT_TRUE(xvfb->fill_rect(300, 100, 40, 30, 0x00FF00));   // across the border
    ASSERT_TRUE(xvfb->fill_rect(500, 200, 21, 11, 0x0000FF));   // right only
    std::vector<Rect> seen;
    std::optional<media::BgraFrame> frame;
    while (!covered(seen, {0, 100, 20, 130}) || !covered(seen, {180, 200, 201, 211})) {
        frame = frame_from(*dxgi);
        ASSERT_TRUE(frame);
        seen.insert(seen.end(), frame->dirty.begin(), frame->dirty.end());
    }
    for (const Rect& r : seen) EXPECT_TRUE(r.right <= 320 && r.bottom <= 240);
    EXPECT_EQ(pixel_at(*frame, 5, 110), 0x00FF00u);
    EXPECT_EQ(pixel_at(*frame, 200, 210), 0x0000FFu);
    EXPECT_EQ(pixel_at(*frame, 201, 210), 0x000000u);
    auto changes = dxgi->changes();
    EXPECT_EQ(changes.size, (media::Size{320, 240}));
    EXPECT_TRUE(changes.moved.empty());
    EXPECT_EQ(changes.accumulated_frames, 1u);
    EXPECT_FALSE(changes.protected_content);
}

// The first row that is not all `rgb`, or none when the frame is one colour.
std::optional<uint32_t> first_row_not_all(const media::BgraFrame& frame, uint32_t rgb) {
    for (uint32_t x = 0; x < frame.width; ++x) {
        if (pixel_at(frame, x, 0) != rgb) return 0;
    }
    const size_t row_bytes = size_t{frame.width} * 4;
    for (uint32_t y = 1; y < frame.height; ++y) {
        if (std::memcmp(frame.data.data() + size_t{frame.stride} * y, frame.data.data(), row_bytes) != 0) return y;
    }
    return std::nullopt;
}

TEST_F(DxgiOnX11, EveryFrameIsOneMomentOfTheScreenWhileAnotherClientRepaintsIt) {
    constexpr uint32_t kRed = 0xFF0000, kBlue = 0x0000FF;
    constexpr int kFrames = 200;
    start({1920, 1080, 24});
    auto repainter = ScreenRepainter::start(xvfb->display(), kRed, kBlue);
    ASSERT_TRUE(repainter.has_value()) << repainter.error();
    auto dxgi = open(0);
    ASSERT_TRUE(dxgi);

    // Bounded by frames and, on a starved machine, by time; no pace expected.
    const auto give_up = std::chrono::steady_clock::now() + 60s;
    int taken = 0, torn = 0;
    std::string first_torn;
    while (taken < kFrames && std::chrono::steady_clock::now() < give_up) {
        auto next = dxgi->next_frame(500ms);
        ASSERT_TRUE(next.has_value()) << to_string(next.error());
        if (!*next) continue;
        ++taken;
        const media::BgraFrame& frame = **next;
        const uint32_t top = pixel_at(frame, 0, 0);
        const auto off = (top == kRed || top == kBlue) ? first_row_not_all(frame, top) : std::optional<uint32_t>(0);
        if (off && torn++ == 0) {
            first_torn = fmt::format("frame {} starts {:06X} and changes at row {} to {:06X}", taken, top, *off,
                                     pixel_at(frame, 0, *off));
        }
    }
    EXPECT_GE(taken, 20);  // the repainting keeps frames coming
    EXPECT_EQ(torn, 0) << torn << " of " << taken << " frames show two moments of the screen; " << first_torn;
}

// An administrator's kernel.shmmax below the screen's size (4 MiB against
// 7.9 for 1920x1080): the share still starts and its frames are the screen.
TEST_F(DxgiOnX11, AScreenLargerThanTheSharedMemoryLimitStillShares) {
    constexpr uint32_t kWidth = 1920, kHeight = 1080;
    auto limit = ShmLimit::enter(4u << 20);
    if (!limit) GTEST_SKIP() << "no private IPC namespace here: " << limit.error();
    start({kWidth, kHeight, 24});
    ASSERT_TRUE(xvfb->fill_rect(0, 0, kWidth, kHeight / 2, 0x336699));
    ASSERT_TRUE(xvfb->fill_rect(0, kHeight / 2, kWidth, kHeight / 2, 0x996633));
    auto dxgi = open(0);
    ASSERT_TRUE(dxgi);
    auto frame = frame_from(*dxgi);
    ASSERT_TRUE(frame);
    EXPECT_EQ(pixel_at(*frame, 0, 0), 0x336699u);
    EXPECT_EQ(pixel_at(*frame, kWidth - 1, kHeight / 2 - 1), 0x336699u);
    EXPECT_EQ(pixel_at(*frame, kWidth / 2, kHeight / 2), 0x996633u);
    EXPECT_EQ(pixel_at(*frame, kWidth - 1, kHeight - 1), 0x996633u);

    ASSERT_TRUE(xvfb->fill_rect(1000, 900, 40, 30, 0xC0FFEE));
    frame = frame_from(*dxgi);
    ASSERT_TRUE(frame);
    EXPECT_TRUE(covered(frame->dirty, Rect{1000, 900, 1040, 930}));
    EXPECT_EQ(pixel_at(*frame, 1000, 900), 0xC0FFEEu);
    EXPECT_EQ(pixel_at(*frame, 1039, 929), 0xC0FFEEu);
    EXPECT_EQ(pixel_at(*frame, 999, 900), 0x996633u);
}

TEST_F(DxgiOnX11, ASixteenBitDesktopIsRefused) {
    start({160, 120, 16});
    auto made = Dxgi::create(0, environment());
    ASSERT_FALSE(made.has_value());
    EXPECT_EQ(to_string(made.error()), "capture backend: desktop format DXGI_FORMAT(85) is not BGRA8");
}

TEST_F(DxgiOnX11, AModeSwitchReopensAtTheNewSize) {
    start({640, 480, 24});
    auto dxgi = open(0);
    ASSERT_TRUE(dxgi);
    ASSERT_TRUE(frame_from(*dxgi));
    ASSERT_EQ(xvfb->run({"xrandr", "--newmode", "320x240_t", "6.0", "320", "336", "368", "400", "240", "243", "247",
                         "250"}),
              0);
    ASSERT_EQ(xvfb->run({"xrandr", "--addmode", "screen", "320x240_t"}), 0);
    ASSERT_EQ(xvfb->run({"xrandr", "--output", "screen", "--mode", "320x240_t"}), 0);
    auto frame = frame_from(*dxgi);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->width, 320u);
    EXPECT_EQ(frame->height, 240u);
    EXPECT_EQ(std::vector<Rect>(frame->dirty.begin(), frame->dirty.end()), (std::vector<Rect>{{0, 0, 320, 240}}));
    EXPECT_EQ(dxgi->reopens(), 1u);
    EXPECT_EQ(dxgi->describe(), "DXGI desktop duplication: " + vendor_label("screen") + " (320x240, scale 100%)");
}

TEST_F(DxgiOnX11, AScaleChangeReopensWithTheNewScale) {
    start({320, 240, 24});
    auto dxgi = open(0);
    ASSERT_TRUE(dxgi);
    ASSERT_TRUE(frame_from(*dxgi));
    EXPECT_EQ(dxgi->scale(), std::optional<float>(1.0f));
    ASSERT_TRUE(xvfb->set_xft_dpi(144));
    skip_ahead(1s);
    auto polled = dxgi->poll({});
    ASSERT_TRUE(polled.has_value());
    EXPECT_FALSE(*polled);
    auto frame = frame_from(*dxgi);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->scale, std::optional<float>(1.5f));
    EXPECT_EQ(dxgi->reopens(), 1u);
    EXPECT_EQ(dxgi->describe(), "DXGI desktop duplication: " + vendor_label("screen") + " (320x240, scale 150%)");
}

}  // namespace
}  // namespace capture

namespace capture {
namespace {

TEST_F(DxgiOnX11, TheServerGoingAwayIsALostSessionNotTheEndOfTheProcess) {
    // Another test's server could take the display number the moment ours
    // has gone, and the re-open would reach that one: the number is held from
    // then on, after a new start when another server was quicker.
    std::unique_ptr<Dxgi> dxgi;
    std::unique_ptr<platform::dxgi::testing::HeldDisplayNumber> held;
    for (int attempt = 0; attempt < 5 && !held; ++attempt) {
        // A poll first reads the end of the old connection, so that closing
        // it writes nothing to the server that went.
        if (dxgi) (void)dxgi->poll(10ms);
        dxgi.reset();
        start({160, 120, 24});
        dxgi = open(0);
        ASSERT_TRUE(dxgi);
        ASSERT_TRUE(frame_from(*dxgi));
        xvfb->stop();
        held = platform::dxgi::testing::HeldDisplayNumber::take(xvfb->display());
    }
    ASSERT_TRUE(held) << "another X server took the display number as soon as the test's had gone, 5 times";
    ::testing::internal::CaptureStderr();
    for (int i = 0; i < 3; ++i) {
        auto polled = dxgi->poll(10ms);
        ASSERT_TRUE(polled.has_value()) << to_string(polled.error());
        EXPECT_FALSE(*polled);
    }
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("re-opening \\\\.\\screen failed, retrying every 250 ms: capture unavailable: "
                       "CreateDXGIFactory1: can't open X display " + xvfb->display()),
              std::string::npos)
        << log;
}

// The process's sockets, by descriptor.
std::set<int> open_sockets() {
    std::set<int> sockets;
    DIR* fds = opendir("/proc/self/fd");
    if (fds == nullptr) return sockets;
    while (const dirent* entry = readdir(fds)) {
        const int fd = std::atoi(entry->d_name);
        struct stat st {};
        if (fd > 2 && fd != dirfd(fds) && fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode)) sockets.insert(fd);
    }
    closedir(fds);
    return sockets;
}

// What a program of ours does first: a test process may have changed it.
void start_as_a_program() {
    signal(SIGPIPE, SIG_DFL);
    platform::signals::ignore_broken_pipes();
}

// The server going away between Xlib's read and its next write: the write
// meets a connection closed for writing, which raises SIGPIPE unless the
// process ignores it. Made certain here by closing this end for writing
// once a change is on its way in, where a real server's death leaves the
// order to chance.
TEST_F(DxgiOnX11, AServerGoneBetweenXlibsReadAndWriteIsALostSessionNotADeathBySignal) {
    start({160, 120, 24});
    EXPECT_EXIT(
        {
            start_as_a_program();
            const std::set<int> before = open_sockets();
            auto made = Dxgi::create(0, environment());
            if (!made) _exit(2);
            if (!frame_from(**made)) _exit(3);
            const std::set<int> ours = open_sockets();
            // A change the server has told the layer of, which the layer
            // reads and then asks for: its next request is a write.
            if (!xvfb->fill_rect(10, 10, 20, 20, 0xFF0000)) _exit(5);
            for (int fd : ours)
                if (!before.contains(fd)) ::shutdown(fd, SHUT_WR);
            for (int i = 0; i < 3; ++i) {
                auto polled = (*made)->poll(10ms);
                if (!polled) _exit(4);
            }
            _exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(DxgiOnX11, TheServerKilledMidShareFiveTimesNeverEndsTheProcess) {
    EXPECT_EXIT(
        {
            start_as_a_program();
            for (int round = 0; round < 5; ++round) {
                start({160, 120, 24});
                auto made = Dxgi::create(0, environment());
                if (!made || !frame_from(**made)) _exit(2);
                xvfb->stop();
                for (int i = 0; i < 3; ++i) {
                    auto polled = (*made)->poll(10ms);
                    if (!polled || *polled) _exit(4);
                }
                xvfb.reset();
            }
            _exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace capture
