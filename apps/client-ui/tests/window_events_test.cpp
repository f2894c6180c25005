// The window's two event handlers: which events stop a running share.
#include <gtest/gtest.h>

#include "client-ui/window_events.h"
#include "ui_test_support.h"

namespace client_ui {
namespace {

using platform::webview::AppHandle;
using platform::webview::RunEvent;
using platform::webview::WindowEvent;

TEST(WindowEvents, TheCloseRequestAndTheLoopsExitStopTheShareAndNothingElseDoes) {
    using Handler = void (*)(const AppHandle&);
    // Each case's lambda captures nothing, so it converts to the plain function pointer Handler.
    const struct {
        const char* what;
        Handler raise;
        bool stops;
    } cases[] = {
        {"close requested",
         [](const AppHandle& app) {
             platform::webview::fake::FakeWindow window("main");
             on_window_event(app, window, {WindowEvent::Kind::CloseRequested});
         },
         true},
        {"run loop's exit", [](const AppHandle& app) { on_run_event(app, {RunEvent::Kind::Exit}); }, true},
        {"other window events",
         [](const AppHandle& app) {
             platform::webview::fake::FakeWindow window("main");
             for (auto kind : {WindowEvent::Kind::Destroyed, WindowEvent::Kind::Focused, WindowEvent::Kind::Unfocused,
                               WindowEvent::Kind::Resized})
                 on_window_event(app, window, {kind});
         },
         false},
        {"other run events",
         [](const AppHandle& app) {
             on_run_event(app, {RunEvent::Kind::Ready});
             // Only the loop's actual Exit stops the share; an ExitRequested alone leaves it
             // running.
             on_run_event(app, {RunEvent::Kind::ExitRequested});
         },
         false},
    };
    // Each case gets its own settings folder, scripted session and app, so a share stopped in one
    // case can't affect the next.
    for (const auto& c : cases) {
        testing::SettingsFolder folder;
        testing::ScriptedSession session;
        auto app = testing::app_with(session);
        AppHandle handle(app);
        // The scripted session has no events and waits on its commands, so the share keeps running
        // until something sends Stop.
        ASSERT_TRUE(start_share(handle, handle.state<AppState>(), "room", "1", 0, true, std::nullopt, false));
        c.raise(handle);
        if (c.stops) {
            // The handler returned after the share's thread had ended.
            EXPECT_EQ(session.received(), std::vector<client::SessionCommand>{client::SessionCommand::Stop{}}) << c.what;
            // With no scripted events, the one emission is the status the share's end sends.
            EXPECT_EQ(app->emitted().size(), 1u) << c.what;
        } else {
            EXPECT_TRUE(session.received().empty()) << c.what;
            EXPECT_TRUE(handle.state<AppState>().share_running()) << c.what;
        }
        // Stops whatever is still running so that no share thread outlives its case.
        shutdown(handle.state<AppState>());
    }
}

}  // namespace
}  // namespace client_ui
