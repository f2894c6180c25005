// Lumaspire's window: checks the web runtime, registers the share's state and
// the window's handlers, builds the configuration on a thread with a large
// stack, builds the application and hands the main thread to its loop.
#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <system_error>

#include "base/invariant.h"
#include "base/thread.h"
#include "client-ui/app_state.h"
#include "client-ui/commands.h"
#include "client-ui/runtime_check.h"
#include "client-ui/session_runner.h"
#include "client-ui/window_events.h"
#include "client-ui/window_setup.h"
#include "platform/webview/app.h"
#include "platform/webview/message_box.h"
#include "platform/webview/registry.h"
#include "platform/heap/heap_policy.h"
#include "platform/signals/broken_pipe.h"

namespace {

// Stack size for the "context" thread that builds the configuration. The invariant text below
// names the same 8 MiB, so the two change together.
constexpr std::size_t kContextStack = 8 * 1024 * 1024;

// Standard error is written and flushed before the box is shown, so the line is out whatever the
// box then does.
void tell(const std::string& text) {
    fmt::print(stderr, "{}\n", text);
    std::fflush(stderr);
    platform::webview::show_error_box(text, "Lumaspire");
}

}  // namespace

int main() {
    platform::signals::ignore_broken_pipes();
    platform::heap::bound_heap_retention();
    using namespace client_ui;
    namespace webview = platform::webview;

    // Without the runtime the person is told and the process exits with status 0, before any
    // builder or state exists.
    if (!webview2_runtime_present(webview::system_registry())) {
        tell(missing_runtime_message());
        return 0;
    }

    // AppState is registered here so that the command handler can reach it later through the
    // application handle. The window's handlers are attached before the configuration exists,
    // since build needs both.
    webview::Builder builder;
    builder.manage<AppState>(system_share_settings())
        .setup([](const webview::AppHandle& app) { return setup_window(app, webview::system_registry()); })
        .invoke_handler(command_handler(system_sources()))
        .on_window_event(on_window_event);

    // Stays unset unless generate_context returns on the building thread, which the check after
    // the join relies on.
    std::optional<webview::Context> context;
    base::Thread building;
    try {
        // The lambda captures context by reference, so the join must come before any read of it.
        building = base::spawn_named("context", kContextStack, [&] { context = generate_context(); });
    } catch (const std::system_error&) {
        // Failing to create this thread is treated as a broken invariant, not as something to tell
        // the person.
        base::broken_invariant("unable to create thread with 8MiB stack");
    }
    building.join();
    if (!context) {
        std::fputs("the generated application configuration failed during its creation\n", stderr);
        std::fflush(stderr);
        std::exit(101);
    }

    // A failed build is shown with the framework's own text, and the process still exits with
    // status 0.
    auto app = std::move(builder).build(std::move(*context));
    if (!app) {
        tell(fmt::format("Lumaspire couldn't open its window: {}", app.error()));
        return 0;
    }
    // run takes over the main thread; on_run_event stops a running share when the loop exits.
    std::move(*app).run(on_run_event);
}
