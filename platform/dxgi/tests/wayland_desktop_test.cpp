// The headless Wayland test desktop itself: what the portal tests stand on.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "platform/dxgi/testing/wayland_desktop.h"
#include "test-support/scratch_folders.h"

namespace platform::dxgi {
namespace {

using testing::WaylandDesktop;

// Runs `command` through the shell and collects everything it writes to stdout until end of
// stream. If the pipe cannot be opened, the result is empty. The command's exit status from pclose
// is not looked at, so callers judge success only by the text they get back.
std::string run_and_read(const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return out;
    char chunk[4096];
    // Reads up to 4096 bytes at a time. fread returning 0 on end of stream or on an error both end
    // the loop.
    for (size_t n; (n = fread(chunk, 1, sizeof chunk, pipe)) > 0;) out.append(chunk, n);
    pclose(pipe);
    return out;
}

// One portal session through the desktop's bus: each step's response code,
// and after Start its streams and restore token, as a JSON line.
std::string portal_session(const WaylandDesktop& desktop, const std::string& restore_token = {}) {
    // The scope puts the desktop's environment into this process for as long as it lives, which
    // the environment test below checks. The child started by popen inherits it, so the script
    // talks to this desktop's bus.
    auto scope = desktop.enter();
    // PORTAL_SESSION_SCRIPT is a string literal joined to the command at compile time. An empty
    // token leaves only a trailing space. The 2>&1 redirect brings the script's errors into the
    // answer, so a failed expectation prints them.
    return run_and_read("/usr/bin/python3 " PORTAL_SESSION_SCRIPT " " + restore_token + " 2>&1");
}

// The 0xRRGGBB colour of a pixel of grim's screenshot of the output.
struct Screenshot {
    // A width and height of 0 mark a screenshot that could not be read. Tests assert the size
    // before calling at().
    uint32_t width = 0, height = 0;
    std::string pixels;  // RGB
    uint32_t at(uint32_t x, uint32_t y) const {
        // Rows are width*3 bytes long. For a width of 1920, pixel (1, 1) starts at byte (1920 + 1)
        // * 3 = 5763. Nothing checks bounds, so x and y must lie inside the recorded size.
        const size_t i = (size_t(y) * width + x) * 3;
        // Casting each char through uint8_t keeps bytes above 0x7f from sign-extending before they
        // are shifted into 0xRRGGBB.
        return uint32_t(uint8_t(pixels[i])) << 16 | uint32_t(uint8_t(pixels[i + 1])) << 8 | uint8_t(pixels[i + 2]);
    }
};

Screenshot grab(const WaylandDesktop& desktop) {
    auto scope = desktop.enter();
    // grim is asked for a binary PPM on stdout. Its stderr is dropped, so a failure shows only as
    // an empty or short answer.
    const std::string ppm = run_and_read("grim -t ppm - 2>/dev/null");
    Screenshot shot;
    unsigned width = 0, height = 0, depth = 0;
    int header = 0;
    // The header is "P6 width height maxval". Spaces in the format also match newlines. %n stores
    // the bytes consumed so far but is not counted in sscanf's result, hence the comparison with
    // 3. On a parse failure the zero-sized shot is returned.
    if (std::sscanf(ppm.c_str(), "P6 %u %u %u%n", &width, &height, &depth, &header) != 3) return shot;
    shot.width = width;
    shot.height = height;
    // The +1 skips the single whitespace byte that ends a PPM header before the raster. The raster
    // is then read as 3 bytes per pixel.
    shot.pixels = ppm.substr(size_t(header) + 1);
    // A raster shorter than width*height*3 (6,220,800 bytes at 1920x1080) zeroes the size, so at()
    // is never reached on it.
    if (shot.pixels.size() < size_t(width) * height * 3) shot.width = shot.height = 0;
    return shot;
}

// Every process whose environment names `folder`: the desktop's programs.
int processes_using(const std::filesystem::path& folder) {
    // Counts processes, not matches: each process adds at most 1.
    int count = 0;
    // Entries under /proc that are not processes, or whose environ cannot be read, give an empty
    // string and are not counted.
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::ifstream file(entry.path() / "environ");
        const std::string environ((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        // The trailing "/" matches the folder only as a path prefix, so a root of /tmp/a does not
        // match /tmp/ab.
        if (environ.find(folder.string() + "/") != std::string::npos) ++count;
    }
    return count;
}

// One desktop is started for the whole suite and shared by its tests. That is why SetUp resets the
// chooser and the portal test compares chooser counts rather than absolute values.
class WaylandDesktopTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        auto started = WaylandDesktop::start();
        // If this assertion fails, desktop_ stays null, and each test then fails at SetUp's check
        // instead of dereferencing null.
        ASSERT_TRUE(started.has_value()) << started.error();
        // The desktop is taken out of its owning pointer here. TearDownTestSuite deletes it, which
        // ends the desktop after the last test.
        desktop_ = std::move(*started).release();
    }
    static void TearDownTestSuite() {
        delete desktop_;
        desktop_ = nullptr;
    }
    void SetUp() override {
        ASSERT_NE(desktop_, nullptr);
        // The portal test switches the chooser to Cancel. Resetting it here keeps that choice from
        // leaking into later tests on the shared desktop.
        desktop_->set_chooser(WaylandDesktop::Chooser::Accept);
    }
    static WaylandDesktop* desktop_;
};
WaylandDesktop* WaylandDesktopTest::desktop_ = nullptr;

TEST_F(WaylandDesktopTest, ThePaintersColoursAreOnTheScreenWhereItPainted) {
    // All three calls run while the initializer list is built, before any result is checked. The
    // first failing step then stops the test with its error.
    for (auto step : {desktop_->show_painter(0x20c040), desktop_->paint(100, 200, 300, 40, 0xd01020),
                      desktop_->paint(1900, 1070, 20, 10, 0x1030e0)})
        ASSERT_TRUE(step) << step.error();
    const Screenshot shot = grab(*desktop_);
    // On a wrong size, the desktop's log tail is printed to explain why.
    ASSERT_EQ(shot.width, 1920u) << desktop_->log_tail();
    ASSERT_EQ(shot.height, 1080u);
    EXPECT_EQ(shot.at(0, 0), 0x20c040u);
    // The red rectangle covers x 100..399 and y 200..239. Columns 99 and 400, and row 240, are
    // just outside it and must still show the painter's green.
    EXPECT_EQ(shot.at(99, 200), 0x20c040u);
    EXPECT_EQ(shot.at(100, 200), 0xd01020u);
    EXPECT_EQ(shot.at(399, 239), 0xd01020u);
    EXPECT_EQ(shot.at(400, 239), 0x20c040u);
    EXPECT_EQ(shot.at(100, 240), 0x20c040u);
    // The blue rectangle, 20x10 at (1900, 1070), reaches the output's last pixel (1919, 1079).
    // Column 1899 lies just left of it.
    EXPECT_EQ(shot.at(1900, 1070), 0x1030e0u);
    EXPECT_EQ(shot.at(1919, 1079), 0x1030e0u);
    EXPECT_EQ(shot.at(1899, 1079), 0x20c040u);
}

TEST_F(WaylandDesktopTest, ThePortalStartsACastWhenTheChooserAcceptsAndNotWhenItCancels) {
    // The count is taken first because earlier tests on the shared desktop may already have called
    // the chooser.
    const int calls = desktop_->chooser_calls();
    const std::string accepted = portal_session(*desktop_);
    // Every step must answer 0, and "streams": [[ means the stream list is not empty.
    EXPECT_NE(accepted.find(R"("CreateSession": 0, "SelectSources": 0, "Start": 0, "streams": [[)"),
              std::string::npos)
        << accepted << desktop_->log_tail();
    EXPECT_NE(accepted.find(R"("restore_token": ")"), std::string::npos) << accepted;
    EXPECT_EQ(desktop_->chooser_calls(), calls + 1);

    desktop_->set_chooser(WaylandDesktop::Chooser::Cancel);
    const std::string cancelled = portal_session(*desktop_);
    // The closing brace right after SelectSources shows the session's answer ends there, with no
    // Start.
    EXPECT_NE(cancelled.find(R"("SelectSources": 1})"), std::string::npos) << cancelled << desktop_->log_tail();
    EXPECT_EQ(desktop_->chooser_calls(), calls + 2);
}

TEST_F(WaylandDesktopTest, TheScrollingTextMovesAndTheDesktopsProgramsUseProcessorTime) {
    auto shown = desktop_->show_scrolling_text();
    ASSERT_TRUE(shown) << shown.error();
    const Screenshot first = grab(*desktop_);
    ASSERT_EQ(first.width, 1920u) << desktop_->log_tail();
    bool moved = false;
    // Each grab starts grim anew, so up to 100 screenshots are compared with the first until one
    // differs.
    for (int i = 0; i < 100 && !moved; ++i) moved = grab(*desktop_).pixels != first.pixels;
    EXPECT_TRUE(moved);
    EXPECT_GT(desktop_->compositor_cpu_time().count(), 0);
    EXPECT_GT(desktop_->portal_cpu_time().count(), 0);
}

TEST_F(WaylandDesktopTest, ItsEnvironmentIsSetAndPutBack) {
    // Known outer values are set first: one variable is overwritten and the other is absent, so
    // both kinds of restore are checked.
    setenv("WAYLAND_DISPLAY", "elsewhere", 1);
    unsetenv("XDG_CURRENT_DESKTOP");
    {
        auto scope = desktop_->enter();
        EXPECT_STREQ(std::getenv("XDG_CURRENT_DESKTOP"), "sway");
        EXPECT_NE(std::string(std::getenv("WAYLAND_DISPLAY")), "elsewhere");
    }
    EXPECT_STREQ(std::getenv("WAYLAND_DISPLAY"), "elsewhere");
    // A variable that was unset before enter() must be unset again, not left empty.
    EXPECT_EQ(std::getenv("XDG_CURRENT_DESKTOP"), nullptr);
    unsetenv("WAYLAND_DISPLAY");
}

// The portal's two failures a person can meet: no backend for the desktop,
// and no portal at all.
struct MissingPortalCase {
    WaylandDesktop::Portal portal;
    const char* error;
    const char* name;
};

class WaylandDesktopMissingPortal : public ::testing::TestWithParam<MissingPortalCase> {};

TEST_P(WaylandDesktopMissingPortal, TheSessionFailsWithTheBusError) {
    // Each row starts its own desktop with the given portal setup, apart from the suite's shared
    // one.
    auto desktop = WaylandDesktop::start({.portal = GetParam().portal});
    ASSERT_TRUE(desktop.has_value()) << desktop.error();
    const std::string answer = portal_session(**desktop);
    // The bus error name must follow "error": " in the answer.
    EXPECT_NE(answer.find(std::string(R"("error": ")") + GetParam().error), std::string::npos) << answer;
}

INSTANTIATE_TEST_SUITE_P(Rows, WaylandDesktopMissingPortal,
                         ::testing::Values(MissingPortalCase{WaylandDesktop::Portal::NoBackend,
                                                             "org.freedesktop.DBus.Error.UnknownMethod", "NoBackend"},
                                           MissingPortalCase{WaylandDesktop::Portal::None,
                                                             "org.freedesktop.DBus.Error.ServiceUnknown", "NoPortal"}),
                         [](const ::testing::TestParamInfo<MissingPortalCase>& info) { return info.param.name; });

// Whether the compositor and PipeWire are killed first, as the lost-session
// tests do: what is left of the desktop goes all the same.
class WaylandDesktopLifetime : public ::testing::TestWithParam<bool> {};

TEST_P(WaylandDesktopLifetime, NothingIsLeftRunningOrInTheTemporaryFolder) {
    test_support::ScratchFolders scratch;
    std::filesystem::path root;
    {
        // The desktop lives only in this block, so it has been destroyed before the checks at the
        // end.
        auto desktop = WaylandDesktop::start();
        ASSERT_TRUE(desktop.has_value()) << desktop.error();
        auto shown = (*desktop)->show_painter(0x000000);
        ASSERT_TRUE(shown) << shown.error();
        // The desktop's root is the parent folder of its XDG_RUNTIME_DIR.
        for (const auto& [name, value] : (*desktop)->environment())
            if (name == "XDG_RUNTIME_DIR") root = std::filesystem::path(value).parent_path();
        // The root must lie inside the scratch temporary folder, which is what the final check
        // empties.
        ASSERT_TRUE(root.string().starts_with(scratch.temp().string()));
        // The bus, sway, PipeWire, WirePlumber, the permission store, the
        // backend, the portal and the painter.
        EXPECT_GE(processes_using(root), 8);
        if (GetParam()) {
            (*desktop)->kill_compositor();
            (*desktop)->kill_pipewire();
            // Once the compositor is killed, its processor time reads 0.
            EXPECT_EQ((*desktop)->compositor_cpu_time().count(), 0);
        }
    }
    // After destruction, no process may still have the root in its environment, killed variant or
    // not.
    EXPECT_EQ(processes_using(root), 0);
    EXPECT_EQ(test_support::ScratchFolders::left_in(scratch.temp()), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Rows, WaylandDesktopLifetime, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "AfterTheCompositorAndPipeWireWereKilled" : "Intact";
                         });

// GNOME's portal asks with a dialog no test can answer; a planted token is
// the choice already made, so the cast starts without one.
TEST(WaylandDesktopGnome, APlantedTokenStartsACastWithoutTheDialog) {
    auto desktop = WaylandDesktop::start({.compositor = WaylandDesktop::Compositor::Gnome});
    ASSERT_TRUE(desktop.has_value()) << desktop.error();
    // The token is planted before the session and passed as the script's argument at 214.
    auto token = (*desktop)->plant_restore_token();
    ASSERT_TRUE(token.has_value()) << token.error();
    const std::string answer = portal_session(**desktop, *token);
    EXPECT_NE(answer.find(R"("CreateSession": 0, "SelectSources": 0, "Start": 0, "streams": [[)"), std::string::npos)
        << answer << (*desktop)->log_tail();
}

}  // namespace
}  // namespace platform::dxgi
