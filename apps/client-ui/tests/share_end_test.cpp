// The window's own share against the test room on loopback, the room slow to
// answer the pairing: a Stop ends the share at once and the next Share is
// taken right after, while the goodbyes still under way are left to the
// window's end, which gives them their time. A share that ends without its
// goodbye leaves no link to the room behind.
#include <gtest/gtest.h>
#include <test-support/room_thread.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string_view>
#include <thread>

#include "base-testing/thread_census.h"
#include "client-ui/app_state.h"
#include "client-ui/session_runner.h"
#include "client/session.h"
#include "ui_test_support.h"

namespace client_ui {
namespace {

using namespace std::chrono_literals;
using platform::webview::AppHandle;

constexpr const char* kCode = "482913";

// The room's sessions once `done` holds for the first `clients` of them
// (at most `within`).
template <typename Predicate>
std::vector<control::RoomSession> sessions_when(const test_support::Room& room, size_t clients, Predicate done,
                                                base::Duration within = testing::kGiveUp) {
    const auto give_up = base::now() + within;
    for (;;) {
        auto all = room.sessions();
        if (all.size() >= clients && std::all_of(all.begin(), all.begin() + clients, done)) return all;
        if (base::now() > give_up) return all;
        std::this_thread::sleep_for(5ms);
    }
}

bool received(const control::RoomSession& s, std::string_view type) {
    return std::ranges::any_of(s.received, [&](const protocol::Message& m) { return protocol::type_word(m) == type; });
}

bool holding_pairing(const control::RoomSession& s) { return received(s, "pake"); }

bool gone(const control::RoomSession& s) { return s.ended; }

// How long the room may take to notice a client that has gone.
constexpr auto kNoticed = 250ms;

void wait_for_share_end(AppState& state) {
    const auto give_up = base::now() + testing::kGiveUp;
    while (state.share_running() && base::now() < give_up) std::this_thread::sleep_for(1ms);
}

// The first room holds the pairing past the control thread's grace, so the
// first client's goodbye takes all of it. The second holds it briefly: its
// client, stopped by the window's end, pairs within its grace and says bye
// while the first is still going. Only the window keeping the first share's
// goodbye and its end waiting for it let the first room see its client go
// by the time the window's end returns.
TEST(ShareEnd, AStopWhilePairingEndsAtOnceAndTheGoodbyeIsLeftToTheWindowsEnd) {
    testing::SettingsFolder folder;
    control::RoomSettings slow;
    slow.code = kCode;
    slow.pairing_hold = 3s;
    test_support::Room room(slow);
    control::RoomSettings brief = slow;
    brief.pairing_hold = 300ms;
    test_support::Room second_room(brief);

    platform::webview::StateMap states;
    states.manage<AppState>(system_share_settings());
    auto app = std::make_shared<platform::webview::fake::FakeApp>(std::move(states));
    const AppHandle handle(app);
    AppState& state = handle.state<AppState>();
    auto start = [&](const test_support::Room& to) {
        return start_share(handle, state, to.text(), kCode, 0, false, std::nullopt, false);
    };

    ASSERT_TRUE(start(room));
    ASSERT_EQ(sessions_when(room, 1, holding_pairing).size(), 1u);
    const base::Instant stop = base::now();
    send_command(state, client::SessionCommand::Stop{});
    wait_for_share_end(state);
    const base::Duration took = base::now() - stop;
    EXPECT_LT(took, 300ms) << "from the Stop to the end of the share's thread";
    ASSERT_FALSE(app->emitted().empty());
    EXPECT_EQ(app->emitted().back().payload,
              R"({"kind":"ended","reason":"stopped","error":false,"field":null,"settings":false})");

    // The next Share is taken while the first client's goodbye is still
    // under way, and is itself stopped while pairing by the window's end.
    const auto second = start(second_room);
    ASSERT_TRUE(second) << second.error();
    ASSERT_EQ(sessions_when(second_room, 1, holding_pairing).size(), 1u);
    shutdown(state);
    EXPECT_TRUE(base::testing::threads_named_at_most("control", 0, 100ms))
        << "the window's end left a goodbye under way";
    const auto first_seen = sessions_when(room, 1, gone, kNoticed);
    ASSERT_EQ(first_seen.size(), 1u);
    EXPECT_TRUE(first_seen[0].ended) << "the first client was still there after the window's end: "
                                     << first_seen[0].outcome;
    EXPECT_FALSE(first_seen[0].paired);
    const auto second_seen = sessions_when(second_room, 1, gone, kNoticed);
    ASSERT_EQ(second_seen.size(), 1u);
    EXPECT_TRUE(second_seen[0].ended) << second_seen[0].outcome;
    EXPECT_TRUE(received(second_seen[0], "bye")) << second_seen[0].outcome;
}

// A share that ends without its goodbye, here because the room holds the
// pairing past the session's wait, leaves the window only what a goodbye
// needs: its control thread, told to close by its command end's going,
// closes within its grace and the room sees the client go while the window
// stays open, instead of pairing a client that nobody uses.
TEST(ShareEnd, AShareEndedWithoutItsGoodbyeLeavesNoLinkToTheRoom) {
    testing::SettingsFolder folder;
    control::RoomSettings slow;
    slow.code = kCode;
    slow.pairing_hold = 5s;
    test_support::Room room(slow);

    AppState::Settings settings = system_share_settings();
    settings.run_session = [](const client::Options& options, client::SessionCommandReceiver& commands,
                              const client::SessionCallback& callback,
                              std::optional<client::ControlLink>& goodbye) -> SessionResult {
        client::SessionBounds bounds;
        bounds.pairing = 300ms;
        return client::run_session(options, commands, callback, bounds, &goodbye);
    };
    platform::webview::StateMap states;
    states.manage<AppState>(std::move(settings));
    auto app = std::make_shared<platform::webview::fake::FakeApp>(std::move(states));
    const AppHandle handle(app);
    AppState& state = handle.state<AppState>();

    ASSERT_TRUE(start_share(handle, state, room.text(), kCode, 0, false, std::nullopt, false));
    wait_for_share_end(state);
    ASSERT_FALSE(state.share_running());
    ASSERT_FALSE(app->emitted().empty());
    EXPECT_EQ(app->emitted().back().payload,
              R"({"kind":"ended","reason":"the room didn't answer in time","error":true,"field":null,"settings":false})");

    // The control thread's grace (1 s) and a margin: well before the room
    // would end its hold and pair a client still there.
    const auto seen = sessions_when(room, 1, gone, 2500ms);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_TRUE(seen[0].ended) << "the client is still connected: " << seen[0].outcome;
    EXPECT_FALSE(seen[0].paired);
    EXPECT_TRUE(base::testing::threads_named_at_most("control", 0, 100ms));
    shutdown(state);
}

}  // namespace
}  // namespace client_ui
