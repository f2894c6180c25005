// A share that lowered the process (video settings) leaves every thread at
// the normal priority when its "share" thread ends.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sched.h>

#include <atomic>
#include <map>
#include <string>

#include "client-ui/app_state.h"
#include "client-ui/session_runner.h"
#include "session-support/priority.h"
#include "ui_test_support.h"

namespace client_ui {
namespace {

// Every thread of this process that is not at the normal policy.
std::map<pid_t, int> threads_not_at_normal_policy() {
    std::map<pid_t, int> found;
    DIR* tasks = opendir("/proc/self/task");
    while (dirent* entry = readdir(tasks)) {
        if (entry->d_name[0] == '.') continue;
        const pid_t tid = static_cast<pid_t>(std::stol(entry->d_name));
        const int policy = sched_getscheduler(tid);
        if (policy >= 0 && policy != SCHED_OTHER) found[tid] = policy;
    }
    closedir(tasks);
    return found;
}

TEST(ShareEnd, LeavesTheProcessAtNormalPriority) {
    testing::SettingsFolder folder;
    std::atomic<int> policy_during_share{-1};
    // The window's own settings, with a session that ends in video settings.
    AppState::Settings settings = system_share_settings();
    settings.run_session = [&](const client::Options&, client::SessionCommandReceiver&, const client::SessionCallback&,
                               std::optional<client::ControlLink>&) -> SessionResult {
        session_support::set_low_priority(true);
        policy_during_share = sched_getscheduler(0);
        return std::string("stopped");
    };
    platform::webview::StateMap states;
    states.manage<AppState>(std::move(settings));
    auto app = std::make_shared<platform::webview::fake::FakeApp>(std::move(states));
    AppState& state = platform::webview::AppHandle(app).state<AppState>();

    ASSERT_TRUE(start_share(platform::webview::AppHandle(app), state, "room", "1", 0, false, std::nullopt, true));
    ASSERT_TRUE(app->wait_for(1, testing::kGiveUp));
    const auto give_up = base::now() + testing::kGiveUp;
    while (state.share_running() && base::now() < give_up) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_FALSE(state.share_running());

    EXPECT_TRUE(policy_during_share == SCHED_BATCH || policy_during_share == SCHED_IDLE) << policy_during_share;
    const auto lowered = threads_not_at_normal_policy();
    session_support::set_low_priority(false);  // whatever happened, the next test starts normal
    for (const auto& [tid, policy] : lowered) ADD_FAILURE() << "thread " << tid << " left at policy " << policy;
}

}  // namespace
}  // namespace client_ui
