// The window's own share against the test room on loopback, the room slow to
// answer the pairing: a Stop ends the share at once and the next Share is
// taken right after, while the goodbyes still under way are left to the
// window's end, which gives them their time.
#include <gtest/gtest.h>
#include <test-support/room_thread.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "base-testing/thread_census.h"
#include "client-ui/app_state.h"
#include "client-ui/session_runner.h"
#include "ui_test_support.h"

namespace client_ui {
namespace {

using namespace std::chrono_literals;
using platform::webview::AppHandle;

constexpr const char* kCode = "482913";

// The room's sessions once `done` holds for the first `clients` of them
// (at most the give-up).
template <typename Predicate>
std::vector<control::RoomSession> sessions_when(const test_support::Room& room, size_t clients, Predicate done) {
    const auto give_up = base::now() + testing::kGiveUp;
    for (;;) {
        auto all = room.sessions();
        if (all.size() >= clients && std::all_of(all.begin(), all.begin() + clients, done)) return all;
        if (base::now() > give_up) return all;
        std::this_thread::sleep_for(5ms);
    }
}

bool holding_pairing(const control::RoomSession& s) {
    return std::ranges::any_of(s.received, [](const protocol::Message& m) { return protocol::type_word(m) == "pake"; });
}

TEST(ShareEnd, AStopWhilePairingEndsAtOnceAndTheGoodbyeIsLeftToTheWindowsEnd) {
    testing::SettingsFolder folder;
    control::RoomSettings slow;
    slow.code = kCode;
    slow.pairing_hold = 3s;
    test_support::Room room(slow);

    platform::webview::StateMap states;
    states.manage<AppState>(system_share_settings());
    auto app = std::make_shared<platform::webview::fake::FakeApp>(std::move(states));
    const AppHandle handle(app);
    AppState& state = handle.state<AppState>();
    auto start = [&] { return start_share(handle, state, room.text(), kCode, 0, false, std::nullopt, false); };

    ASSERT_TRUE(start());
    ASSERT_EQ(sessions_when(room, 1, holding_pairing).size(), 1u);
    const base::Instant stop = base::now();
    send_command(state, client::SessionCommand::Stop{});
    const auto give_up = stop + testing::kGiveUp;
    while (state.share_running() && base::now() < give_up) std::this_thread::sleep_for(1ms);
    const base::Duration took = base::now() - stop;
    EXPECT_LT(took, 300ms) << "from the Stop to the end of the share's thread";
    ASSERT_FALSE(app->emitted().empty());
    EXPECT_EQ(app->emitted().back().payload,
              R"({"kind":"ended","reason":"stopped","error":false,"field":null,"settings":false})");

    // The next Share is taken while the first client's goodbye is still
    // under way, and is itself stopped while pairing by the window's end.
    const auto second = start();
    ASSERT_TRUE(second) << second.error();
    ASSERT_EQ(sessions_when(room, 2, holding_pairing).size(), 2u);
    shutdown(state);
    EXPECT_TRUE(base::testing::threads_named_at_most("control", 0, 100ms))
        << "the window's end left a goodbye under way";
    const auto seen = sessions_when(room, 2, [](const control::RoomSession& s) { return s.ended; });
    ASSERT_EQ(seen.size(), 2u);
    for (const control::RoomSession& s : seen) EXPECT_TRUE(s.ended) << s.outcome;
}

}  // namespace
}  // namespace client_ui
