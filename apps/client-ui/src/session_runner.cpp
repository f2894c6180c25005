#include "client-ui/session_runner.h"

#include <optional>

#include "client/control_link.h"
#include "client/session.h"
#include "platform/priority/priority_class.h"

namespace client_ui {

AppState::Settings system_share_settings() {
    AppState::Settings settings;
    settings.run_session = [](const client::Options& options, client::SessionCommandReceiver& commands,
                              const client::SessionCallback& callback) -> SessionResult {
        // The window may end the process right after this thread (a Stop
        // from closing it or from a signal): a goodbye still under way gets
        // its bounded time first, so the room hears the share leave.
        std::optional<client::ControlLink> control;
        SessionResult result = client::run_session(options, commands, callback, {}, &control);
        if (control) (void)client::wait_for_control_end(std::move(*control), std::chrono::seconds(1));
        return result;
    };
    settings.restore_priority = [] {
        (void)platform::priority::current_process()->set_priority_class(platform::priority::PriorityClass::Normal);
    };
    return settings;
}

}  // namespace client_ui
