#include "client-ui/session_runner.h"

#include "platform/priority/priority_class.h"

namespace client_ui {

AppState::Settings system_share_settings() {
    AppState::Settings settings;
    settings.run_session = [](const client::Options&, client::SessionCommandReceiver&,
                              const client::SessionCallback&) -> SessionResult {
        return std::unexpected(std::string("sharing isn't built into this program yet"));
    };
    settings.restore_priority = [] {
        (void)platform::priority::current_process()->set_priority_class(platform::priority::PriorityClass::Normal);
    };
    return settings;
}

}  // namespace client_ui
