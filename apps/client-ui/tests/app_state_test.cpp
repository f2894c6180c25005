// The window's share slot: the checks of a start and their order, one share
// at a time, the final status, and the close's stop and bounded wait.
#include <gtest/gtest.h>
#include <pthread.h>

#include <array>
#include <string_view>
#include <thread>

#include "base-testing/thread_census.h"
#include "base/invariant.h"
#include "client-ui/app_state.h"
#include "ui_test_support.h"

namespace client_ui {
namespace {

using platform::webview::AppHandle;
using base::testing::threads_named;
using base::testing::threads_named_at_most;

// Runs `session`, but a copy of it that goes on the "share" thread takes a
// while there: the thread has marked itself finished and has not yet ended,
// which only a join waits for.
class LingeringRunner {
public:
    explicit LingeringRunner(testing::ScriptedSession& session) : session_(&session) {}
    LingeringRunner(const LingeringRunner&) = default;
    ~LingeringRunner() {
        std::array<char, 16> name{};
        pthread_getname_np(pthread_self(), name.data(), name.size());
        if (std::string_view(name.data()) == "share") std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    SessionResult operator()(const client::Options& options, client::SessionCommandReceiver& commands,
                             const client::SessionCallback& callback,
                             std::optional<client::ControlLink>& goodbye) const {
        return session_->runner()(options, commands, callback, goodbye);
    }

private:
    testing::ScriptedSession* session_;
};

// Well under the time a LingeringRunner holds its thread.
constexpr std::chrono::milliseconds kGrace{50};

std::shared_ptr<platform::webview::fake::FakeApp> lingering_app(testing::ScriptedSession& session) {
    platform::webview::StateMap states;
    AppState::Settings settings;
    settings.run_session = LingeringRunner(session);
    settings.shutdown_poll = std::chrono::milliseconds(1);
    states.manage<AppState>(std::move(settings));
    return std::make_shared<platform::webview::fake::FakeApp>(std::move(states));
}

class AppStateTest : public ::testing::Test {
protected:
    // No share may outlive the fixture whose session it runs.
    ~AppStateTest() override {
        if (app_) shutdown(state());
    }
    std::expected<void, std::string> start(std::string_view room, std::string_view code) {
        return start_share(handle(), state(), room, code, 0, true, std::nullopt, false);
    }
    AppHandle handle() {
        if (!app_) app_ = testing::app_with(session_, wait_);
        return AppHandle(app_);
    }
    AppState& state() { return handle().state<AppState>(); }
    void wait_until_finished() {
        const auto give_up = base::now() + testing::kGiveUp;
        while (state().share_running() && base::now() < give_up) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_FALSE(state().share_running());
    }

    testing::SettingsFolder folder_;
    testing::ScriptedSession session_;
    std::chrono::milliseconds wait_{std::chrono::seconds(5)};
    std::shared_ptr<platform::webview::fake::FakeApp> app_;
};

TEST_F(AppStateTest, TheChecksComeInTheirOrder) {
    const struct {
        std::string_view room, code;
        std::string error;
    } cases[] = {
        {"", "", "type the room's name or address"},
        {" \t\u3000", "123", "type the room's name or address"},
        {"room", "", "type the code shown on the room's screen"},
        {"room", "abc", "type the code shown on the room's screen"},
        {"room", "\u0661\u0662", "type the code shown on the room's screen"},  // digits, but not ASCII
    };
    for (const auto& c : cases) EXPECT_EQ(start(c.room, c.code), std::unexpected(c.error)) << c.room << "/" << c.code;
    EXPECT_EQ(session_.runs(), 0);
}

TEST_F(AppStateTest, TrimmedTextsGoOnWithInnerSpacesKept) {
    session_.end_at_once = true;
    ASSERT_TRUE(start("\u00a0 room.local \n", "  123 456 789\t"));
    ASSERT_TRUE(app_->wait_for(1, testing::kGiveUp));
    EXPECT_EQ(session_.options()->server, "room.local");
    EXPECT_EQ(session_.options()->code, "123 456 789");

    wait_until_finished();
    ASSERT_TRUE(start("room", "1"));  // a single digit is enough here
}

TEST_F(AppStateTest, OneShareAtATimeUntilItsThreadHasEnded) {
    ASSERT_TRUE(start("room", "1"));
    // Refused before any look at the fields.
    EXPECT_EQ(start("", ""), std::unexpected(std::string("already sharing")));
    send_command(state(), client::SessionCommand::Stop{});
    ASSERT_TRUE(app_->wait_for(1, testing::kGiveUp));
    wait_until_finished();
    EXPECT_EQ(app_->emitted().back().payload,
              R"({"kind":"ended","reason":"stopped","error":false,"field":null,"settings":false})");
    ASSERT_TRUE(start("room", "2"));
    shutdown(state());
    EXPECT_EQ(session_.runs(), 2);
}

TEST_F(AppStateTest, ANormalEndIsAlwaysStoppedAndAnErrorCarriesItsText) {
    session_.end_at_once = true;
    session_.result = std::string("time's up");
    ASSERT_TRUE(start("room", "1"));
    ASSERT_TRUE(app_->wait_for(1, testing::kGiveUp));
    EXPECT_EQ(app_->emitted()[0].payload,
              R"({"kind":"ended","reason":"stopped","error":false,"field":null,"settings":false})");

    wait_until_finished();
    session_.result = std::unexpected(client::RoomEnd{client::RoomEnd::Kind::NotPaired, "wrong code"});
    ASSERT_TRUE(start("room", "1"));
    ASSERT_TRUE(app_->wait_for(2, testing::kGiveUp));
    EXPECT_EQ(app_->emitted()[1].payload,
              R"({"kind":"ended","reason":"not paired: wrong code","error":true,"field":"code","settings":false})");
}

// The terminal learns how each share ended, as the page does: a Stop, or the
// error's text. A reason of the room's own or "time's up" was logged by the
// share as it ended, and is not logged twice.
TEST_F(AppStateTest, TheLogSaysWhyTheShareEnded) {
    using client::RoomEnd;
    const std::pair<SessionResult, std::string> cases[] = {
        {std::string("stopped"), "stopped"},
        {std::unexpected(RoomEnd{RoomEnd::Kind::NotPaired, "wrong code"}), "not paired: wrong code"},
        {std::unexpected(RoomEnd{RoomEnd::Kind::NoAnswer}), "the room didn't answer in time"},
        {std::string("the room ended the session"), ""},
    };
    session_.end_at_once = true;
    for (const auto& [result, line] : cases) {
        SCOPED_TRACE(line);
        session_.result = result;
        ::testing::internal::CaptureStderr();
        ASSERT_TRUE(start("room", "1"));
        wait_until_finished();
        const std::string log = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(log.empty() ? "" : log.substr(log.find("s] ") + 3), line.empty() ? "" : line + "\n");
    }
}

TEST_F(AppStateTest, AShareThatEndsAbnormallySendsNoEndedAndCountsAsFinished) {
    AppState::Settings settings;
    settings.run_session = [](const client::Options&, client::SessionCommandReceiver&,
                              const client::SessionCallback& callback,
                              std::optional<client::ControlLink>&) -> SessionResult {
        callback(client::SessionEvent::Pairing{});
        base::broken_invariant("test: the session broke");
    };
    platform::webview::StateMap states;
    states.manage<AppState>(std::move(settings));
    app_ = std::make_shared<platform::webview::fake::FakeApp>(std::move(states));
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(start("room", "1"));
    wait_until_finished();
    ::testing::internal::GetCapturedStderr();
    ASSERT_EQ(app_->emitted().size(), 1u);
    EXPECT_EQ(app_->emitted()[0].payload, R"({"kind":"pairing"})");
    EXPECT_TRUE(start("room", "1"));
    wait_until_finished();
}

TEST_F(AppStateTest, AnUnreadableSettingsFileDoesNotEndTheShare) {
    std::filesystem::create_directories(folder_.file());  // client.json is a folder
    session_.events = {client::SessionEvent::Sharing{}};
    ASSERT_TRUE(start("room", "1"));
    ASSERT_TRUE(app_->wait_for(1, testing::kGiveUp));
    EXPECT_EQ(app_->emitted()[0].payload, R"({"kind":"sharing"})");
    EXPECT_TRUE(state().share_running());
    send_command(state(), client::SessionCommand::Stop{});
    ASSERT_TRUE(app_->wait_for(2, testing::kGiveUp));
    EXPECT_EQ(app_->emitted()[1].payload,
              R"({"kind":"ended","reason":"stopped","error":false,"field":null,"settings":false})");
    EXPECT_TRUE(std::filesystem::is_directory(folder_.file()));
}

TEST_F(AppStateTest, ShutdownStopsTheShareAndWaitsForIt) {
    shutdown(state());  // nothing running: returns at once
    ASSERT_TRUE(start("room", "1"));
    shutdown(state());
    EXPECT_EQ(session_.received(), std::vector<client::SessionCommand>{client::SessionCommand::Stop{}});
    // Its thread had ended: its final status is out.
    ASSERT_EQ(app_->emitted().size(), 1u);
    // The slot is empty now: a command finds nothing.
    send_command(state(), client::SessionCommand::Pause{});
    EXPECT_EQ(session_.received().size(), 1u);
}

TEST_F(AppStateTest, ShutdownLeavesAStuckShareRunning) {
    wait_ = std::chrono::milliseconds(30);
    session_.stuck = true;
    ASSERT_TRUE(start("room", "1"));
    const auto give_up = base::now() + testing::kGiveUp;
    while (session_.runs() < 1 && base::now() < give_up) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    shutdown(state());
    EXPECT_TRUE(app_->emitted().empty());  // still stuck after the wait
    EXPECT_EQ(threads_named("share"), 1);  // left running, not joined
    session_.release();
    // After its final status the thread touches nothing of the fixture.
    ASSERT_TRUE(app_->wait_for(1, testing::kGiveUp));
    // Left to itself, it still ends.
    EXPECT_TRUE(threads_named_at_most("share", 0, testing::kGiveUp));
}

TEST_F(AppStateTest, ShutdownJoinsAShareThatEndsWithinItsBound) {
    app_ = lingering_app(session_);
    ASSERT_TRUE(start("room", "1"));
    shutdown(state());
    EXPECT_EQ(session_.received(), std::vector<client::SessionCommand>{client::SessionCommand::Stop{}});
    // Joined, not merely marked finished: no "share" thread is left.
    EXPECT_TRUE(threads_named_at_most("share", 0, kGrace)) << threads_named("share");
}

TEST_F(AppStateTest, AShareThatEndedByItselfIsJoinedByTheNextStart) {
    app_ = lingering_app(session_);
    session_.end_at_once = true;
    ASSERT_TRUE(start("room", "1"));
    wait_until_finished();
    session_.end_at_once = false;
    ASSERT_TRUE(start("room", "2"));
    const auto give_up = base::now() + testing::kGiveUp;
    while (session_.runs() < 2 && base::now() < give_up) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Only the new share's thread runs; the ended one has been joined.
    EXPECT_TRUE(threads_named_at_most("share", 1, kGrace)) << threads_named("share");
    shutdown(state());
    EXPECT_TRUE(threads_named_at_most("share", 0, kGrace)) << threads_named("share");
}

}  // namespace
}  // namespace client_ui
