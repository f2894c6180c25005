// Opening the share's capture source over the scripted duplication and
// Direct3D 11 layers: the fall-back from the GPU path, the person's cancel in
// the system's dialog, and a Stop while it is up.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>

#include "base-testing/simulated_clock.h"
#include "base/channel.h"
#include "log_messages.h"
#include "platform/d3d11/fake.h"
#include "platform/dxgi/fake.h"
#include "source_open.h"

namespace client {
namespace {

namespace dx = platform::dxgi;
namespace d3d = platform::d3d11;

// Builds options for a native-source share with a fixed server and code, so that each test varies
// only the conversion path and, where it sets one, the display.
Options screen_options(Convert convert) {
    Options options;
    options.server = "room";
    options.code = "123";
    options.source = Source::Native;
    options.convert = convert;
    return options;
}

// A fresh set of fakes for each open: a DXGI system with one 64x48 output, a scripted Direct3D 11
// device and a simulated clock. Because a new one is made per case, the call counts in
// duplications start from zero.
struct Opening {
    std::shared_ptr<dx::fake::System> system = dx::fake::System::single(64, 48);
    d3d::FakeScript gpu;
    base::SimulatedClock clock;
    // Passed as the third field of CaptureLayers. When true, the display option is logged as
    // unused instead of being looked up among the outputs.
    bool screen_chosen_by_system = false;
    // What the portal makes of its options while it opens, as its dialog
    // would ask stop_requested while it is up.
    std::function<void(const dx::PortalOptions&)> portal;
    std::string log;

    // Hands open_share_source a layer maker that runs the portal hook first and then returns
    // layers built on this object's system, GPU script and clock. Stderr is captured around the
    // call so that logged can search what was said.
    std::expected<convert::VideoSource, capture::CaptureError> open(const Options& options,
                                                                   SessionCommandReceiver& commands) {
        // Captures this object by reference, so the hook and the scripted errors are read when the
        // maker is called. The maker therefore must not outlive this call.
        const CaptureLayersMaker layers = [&](dx::PortalOptions options) {
            if (portal) portal(options);
            return CaptureLayers{capture::DxgiEnvironment{dx::fake::make_api(system), &clock},
                                 std::make_shared<d3d::FakeApi>(gpu), screen_chosen_by_system};
        };
        ::testing::internal::CaptureStderr();
        auto opened = open_share_source(options, commands, layers, clock);
        log = ::testing::internal::GetCapturedStderr();
        return opened;
    }
    // Counts both duplication calls. A fall-back that duplicated again through either call would
    // push the count past 1, which on Wayland would mean a second question in the dialog.
    size_t duplications() const { return system->count("DuplicateOutput1") + system->count("DuplicateOutput"); }
    // Matches a whole message from log_messages, not a substring of the raw stderr.
    bool logged(const std::string& line) const {
        const auto lines = log_messages(log);
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
};

// On a Wayland desktop every duplication is a question in the system's
// dialog: the person is asked once, whichever path the share ends up on.
TEST(ShareSourceOpen, TheScreenIsOpenedOnceWhateverPathTheShareTakes) {
    // Nothing is sent on the channel, so no stop is pending. The two blocks share the receiver.
    auto [sender, commands] = base::Channel<SessionCommand>::unbounded();
    {
        Opening gpu_machine;
        auto opened = gpu_machine.open(screen_options(Convert::Gpu), commands);
        ASSERT_TRUE(opened) << to_string(opened.error());
        EXPECT_EQ(gpu_machine.duplications(), 1u);
    }
    {
        Opening no_gpu;
        // Makes device creation fail. The open must still succeed, with CPU conversion and a
        // single duplication, and the logged text keeps the layer's own words.
        no_gpu.gpu.create_device_failure = platform::WinError{platform::hresult::kDxgiUnsupported, "no GPU"};
        auto opened = no_gpu.open(screen_options(Convert::Gpu), commands);
        ASSERT_TRUE(opened) << to_string(opened.error());
        EXPECT_EQ(opened->describe(), "DXGI desktop duplication: \\\\.\\DISPLAY1 on Fake Graphics (64x48, scale 100%) (CPU convert)");
        EXPECT_EQ(no_gpu.duplications(), 1u);
        EXPECT_TRUE(no_gpu.logged("GPU conversion unavailable (capture backend: D3D11CreateDevice: no GPU "
                                  "(0x887A0004)); converting on the CPU"))
            << no_gpu.log;
    }
}

TEST(ShareSourceOpen, TheCancelInTheSystemsDialogEndsTheShareAsAStopWithoutAskingAgain) {
    auto [sender, commands] = base::Channel<SessionCommand>::unbounded();
    // Both conversion paths meet the same cancel. A count of 1 shows the cancel is not retried,
    // whether through the other duplication call or on the CPU path.
    for (const Convert convert : {Convert::Gpu, Convert::Cpu}) {
        Opening cancelled;
        cancelled.system->output().duplicate_output1_error = platform::WinError{platform::hresult::kCancelled, {}};
        auto opened = cancelled.open(screen_options(convert), commands);
        ASSERT_FALSE(opened);
        EXPECT_EQ(debug_string(opened.error()), "Cancelled");
        EXPECT_EQ(cancelled.duplications(), 1u);
        EXPECT_TRUE(cancelled.logged("the screen to share was not chosen in the system's dialog; the share ends"))
            << cancelled.log;
    }
}

// No portal on the session bus: the layer's own words, which name what to
// install, reach the person unchanged, not X11's.
TEST(ShareSourceOpen, NoScreenCastPortalFailsWithTheLayersTextNamingWhatToInstall) {
    auto [sender, commands] = base::Channel<SessionCommand>::unbounded();
    Opening no_portal;
    // Factory creation fails, and the error keeps the call name, the layer's text and its code
    // together.
    no_portal.system->create_factory_error = platform::WinError{
        platform::hresult::kDxgiUnsupported, "no screen-cast portal: install xdg-desktop-portal-wlr"};
    auto opened = no_portal.open(screen_options(Convert::Gpu), commands);
    ASSERT_FALSE(opened);
    EXPECT_EQ(to_string(opened.error()),
              "capture unavailable: CreateDXGIFactory1: no screen-cast portal: install xdg-desktop-portal-wlr "
              "(0x887A0004)");
}

TEST(ShareSourceOpen, WhereTheSystemsDialogPicksTheScreenTheDisplayOptionIsNotUsed) {
    auto [sender, commands] = base::Channel<SessionCommand>::unbounded();
    Options options = screen_options(Convert::Cpu);
    // Only one output is attached, so display 2 exists only if the system's dialog does the
    // choosing.
    options.display = 2;
    Opening wayland;
    wayland.screen_chosen_by_system = true;
    auto opened = wayland.open(options, commands);
    ASSERT_TRUE(opened) << to_string(opened.error());
    EXPECT_TRUE(wayland.logged("the system's dialog asks which screen to share; display 2 is not used")) << wayland.log;

    // A fresh Opening where the system does not choose, so display 2 is looked up and refused.
    Opening x11;
    auto refused = x11.open(options, commands);
    ASSERT_FALSE(refused);
    EXPECT_EQ(to_string(refused.error()), "capture backend: display 2 not found (1 attached)");
}

TEST(ShareSourceOpen, AStopWhileTheSystemsDialogIsUpEndsTheShareAsAStop) {
    auto [sender, commands] = base::Channel<SessionCommand>::unbounded();
    Opening stopped;
    (void)sender.send(SessionCommand::Pause{});
    (void)sender.send(SessionCommand::Stop{});
    bool asked = false;
    stopped.portal = [&](const dx::PortalOptions& options) {
        // Stays false if the options carry no stop_requested.
        asked = options.stop_requested && options.stop_requested();
    };
    // What the portal answers once stop_requested has said yes.
    stopped.system->output().duplicate_output1_error = platform::WinError{platform::hresult::kCancelled, {}};
    auto opened = stopped.open(screen_options(Convert::Cpu), commands);
    EXPECT_TRUE(asked);
    ASSERT_FALSE(opened);
    EXPECT_EQ(debug_string(opened.error()), "Cancelled");
    // Both a stop and a cancel return Cancelled; only this log line tells them apart.
    EXPECT_TRUE(stopped.logged("stopped while the system's dialog asked which screen to share")) << stopped.log;
}

TEST(ShareSourceOpen, AStopWhileOpeningIsSeenAndTheOtherCommandsAreDropped) {
    auto [sender, commands] = base::Channel<SessionCommand>::unbounded();
    StopWhileOpening stop(commands);
    const auto asked = stop.asker();
    (void)sender.send(SessionCommand::Pause{});
    // A Pause alone is no stop. It is consumed, not left for later.
    EXPECT_FALSE(asked());
    (void)sender.send(SessionCommand::Resume{});
    (void)sender.send(SessionCommand::Stop{});
    EXPECT_TRUE(asked());
    // Once a Stop is seen, every later ask answers yes.
    EXPECT_TRUE(asked());  // the portal may ask again before it gives up
    EXPECT_TRUE(stop.stopped());
    // Pause, Resume and Stop were all taken from the channel and dropped.
    EXPECT_FALSE(commands.try_recv());

    // Once the loop runs, its commands are its own.
    StopWhileOpening later(commands);
    // Once disarmed, the asker answers no and reads nothing, so the Stop stays queued for the
    // loop.
    later.disarm();
    (void)sender.send(SessionCommand::Stop{});
    EXPECT_FALSE(later.asker()());
    EXPECT_TRUE(commands.try_recv());
}

}  // namespace
}  // namespace client
