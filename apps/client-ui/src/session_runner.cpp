/*
 * Builds the AppState settings for a real share. run_session forwards to client::run_session,
 * passing an empty fourth argument and the goodbye slot by address. restore_priority puts the
 * current process back in the normal priority class and discards whether that worked.
 */
#include "client-ui/session_runner.h"

#include <optional>

#include "client/session.h"
#include "platform/priority/priority_class.h"

namespace client_ui {

AppState::Settings system_share_settings() {
    AppState::Settings settings;
    settings.run_session = [](const client::Options& options, client::SessionCommandReceiver& commands,
                              const client::SessionCallback& callback,
                              std::optional<client::ControlLink>& goodbye) -> SessionResult {
        return client::run_session(options, commands, callback, {}, &goodbye);
    };
    settings.restore_priority = [] {
        (void)platform::priority::current_process()->set_priority_class(platform::priority::PriorityClass::Normal);
    };
    return settings;
}

}  // namespace client_ui
