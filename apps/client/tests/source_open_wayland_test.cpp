// Opening the share's capture source on a private headless sway through the
// screen-cast portal, as a share on a Wayland desktop does: whichever path
// the share ends up on (this machine's software renderer is no GPU), the
// person is asked once, and once per machine where the choice is kept; a
// cancel there ends the share as a stop, asked once.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "test-support/changed_variables.h"
#include "base/channel.h"
#include "client/restore_token_file.h"
#include "log_messages.h"
#include "platform/dxgi/testing/wayland_desktop.h"
#include "platform/files/testing/scratch_folder.h"
#include "source_open.h"

namespace client {
namespace {

using platform::dxgi::testing::WaylandDesktop;

bool logged(const std::string& log, const std::string& line) {
    const auto lines = log_messages(log);
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

TEST(ShareSourceOnWayland, TheSystemsDialogAsksOnceAndItsCancelEndsTheShareAsAStop) {
    auto desktop = WaylandDesktop::start();
    ASSERT_TRUE(desktop.has_value()) << desktop.error();
    auto environment = (*desktop)->enter();
    platform::files::testing::ScratchFolder settings;
    test_support::ChangedVariables variables;
    variables.change("APPDATA", std::nullopt);
    auto [sender, commands] = base::Channel<SessionCommand>::unbounded();
    Options options;
    options.source = Source::Native;
    options.convert = Convert::Gpu;
    base::Clock& clock = base::system_clock();
    (*desktop)->set_chooser(WaylandDesktop::Chooser::Accept);

    // Without a settings folder nothing keeps the choice: each duplication
    // would ask.
    variables.change("XDG_CONFIG_HOME", std::nullopt);
    variables.change("HOME", std::nullopt);
    {
        auto opened = open_share_source(options, commands, system_capture_layers, clock);
        ASSERT_TRUE(opened) << to_string(opened.error()) << (*desktop)->log_tail();
        EXPECT_EQ((*desktop)->chooser_calls(), 1);
    }

    // With one, the choice is kept, and the next share doesn't ask.
    variables.change("XDG_CONFIG_HOME", settings.dir().string());
    for (int share = 0; share < 2; ++share) {
        auto opened = open_share_source(options, commands, system_capture_layers, clock);
        ASSERT_TRUE(opened) << to_string(opened.error()) << (*desktop)->log_tail();
        EXPECT_EQ((*desktop)->chooser_calls(), 2) << share;
    }
    const auto kept = settings.dir() / "Lumaspire" / kRestoreTokenFileName;
    EXPECT_TRUE(std::filesystem::exists(kept));

    // Forgotten, the choice is asked for again; the person cancels.
    std::filesystem::remove(kept);
    (*desktop)->set_chooser(WaylandDesktop::Chooser::Cancel);
    ::testing::internal::CaptureStderr();
    auto cancelled = open_share_source(options, commands, system_capture_layers, clock);
    const std::string log = ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(cancelled);
    EXPECT_EQ(debug_string(cancelled.error()), "Cancelled");
    EXPECT_EQ((*desktop)->chooser_calls(), 3);
    EXPECT_TRUE(logged(log, "the screen to share was not chosen in the system's dialog; the share ends")) << log;
}

}  // namespace
}  // namespace client
