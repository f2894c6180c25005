// The "share-status" payloads, the final status from a share's result, and
// the session callback: statuses in order, the room remembered once.
#include <gtest/gtest.h>

#include <filesystem>

#include "client-ui/recent_rooms.h"
#include "client-ui/share_status.h"
#include "client-ui/status_events.h"
#include "ui_test_support.h"

namespace client_ui {
namespace {

using Status = ShareStatus;

// to_json writes the kind first, then each member in declared order. An absent device or field
// becomes null. In the last case, the real newline in the reason comes out as a backslash and an
// n, the quotes in the device name are escaped, and the angle brackets pass through unchanged.
TEST(ShareStatusJson, EveryKindWithItsMembersInOrder) {
    const struct {
        ShareStatus status;
        std::string json;
    } cases[] = {
        {{Status::Pairing{}}, R"({"kind":"pairing"})"},
        {{Status::Connecting{}}, R"({"kind":"connecting"})"},
        {{Status::Sharing{}}, R"({"kind":"sharing"})"},
        {{Status::Paused{}}, R"({"kind":"paused"})"},
        {{Status::Audio{true, true, "Speakers \"A\"", false}},
         R"({"kind":"audio","available":true,"on":true,"device":"Speakers \"A\"","waiting":false})"},
        {{Status::Audio{false, false, std::nullopt, true}},
         R"({"kind":"audio","available":false,"on":false,"device":null,"waiting":true})"},
        {{Status::Ended{"stopped", false, std::nullopt, false}},
         R"({"kind":"ended","reason":"stopped","error":false,"field":null,"settings":false})"},
        {{Status::Ended{"not paired: wrong code\n<b>", true, "code", true}},
         R"({"kind":"ended","reason":"not paired: wrong code\n<b>","error":true,"field":"code","settings":true})"},
    };
    for (const auto& c : cases) EXPECT_EQ(to_json(c.status), c.json);
}

// Any successful result, "time's up" included, ends as "stopped" with no error. A NotPaired room
// end gets "not paired: " before its detail. Its field is "code" for a wrong-code detail, "room"
// when the room couldn't be reached, and none for the timeout. The same words as plain text, even
// "Not paired: wrong code", give no field. Settings is set for the screen-recording permission,
// both as text and as the capture error.
TEST(EndedStatus, FieldAndSettingsFromTheErrorText) {
    const auto not_paired = [](std::string detail) {
        return client::SessionError{client::RoomEnd{client::RoomEnd::Kind::NotPaired, std::move(detail)}};
    };
    const auto text = [](std::string words) { return client::SessionError{std::move(words)}; };
    const struct {
        SessionResult result;
        std::string reason;
        bool error;
        std::optional<std::string> field;
        bool settings;
    } cases[] = {
        {std::string("stopped"), "stopped", false, std::nullopt, false},
        {std::string("time's up"), "stopped", false, std::nullopt, false},
        {std::unexpected(not_paired("wrong code")), "not paired: wrong code", true, "code", false},
        {std::unexpected(not_paired("wrong code; too many tries, wait 30 s")),
         "not paired: wrong code; too many tries, wait 30 s", true, "code", false},
        {std::unexpected(not_paired("can't reach the room: refused")), "not paired: can't reach the room: refused",
         true, "room", false},
        {std::unexpected(text("the room said wrong code")), "the room said wrong code", true, std::nullopt, false},
        {std::unexpected(text("Not paired: wrong code")), "Not paired: wrong code", true, std::nullopt, false},
        {std::unexpected(text("capture: screen recording isn't allowed; allow it in Settings")),
         "capture: screen recording isn't allowed; allow it in Settings", true, std::nullopt, true},
        {std::unexpected(capture::CaptureError::permission_denied()),
         to_string(capture::CaptureError::permission_denied()), true, std::nullopt, true},
        {std::unexpected(not_paired("the room didn't answer in time")), "not paired: the room didn't answer in time",
         true, std::nullopt, false},
        {std::unexpected(client::MediaError::Ended{}), "the media thread ended", true, std::nullopt, false},
    };
    for (const auto& c : cases) {
        const auto status = ended_status(c.result);
        // std::get throws if the kind isn't Ended, so each case also checks that its result gives
        // an Ended status.
        const auto& ended = std::get<Status::Ended>(status.kind);
        EXPECT_EQ(ended.reason, c.reason);
        EXPECT_EQ(ended.error, c.error) << c.reason;
        EXPECT_EQ(ended.field, c.field) << c.reason;
        EXPECT_EQ(ended.settings, c.settings) << c.reason;
    }
}

// Records whether client.json existed when each status went out.
class WatchingApp : public platform::webview::fake::FakeApp {
public:
    explicit WatchingApp(std::filesystem::path file) : file_(std::move(file)) {}
    // Checks the file before passing the event on, so saved_when[i] says whether client.json was
    // already written when the i-th status was sent.
    std::expected<void, std::string> emit(std::string_view event, std::string payload) override {
        saved_when.push_back(std::filesystem::exists(file_));
        return FakeApp::emit(event, std::move(payload));
    }
    std::vector<bool> saved_when;

private:
    std::filesystem::path file_;
};

TEST(SessionCallback, StatusesInOrderAndTheRoomRememberedOnceBeforeTheFirstSharing) {
    testing::SettingsFolder folder;
    auto app = std::make_shared<WatchingApp>(folder.file());
    platform::webview::AppHandle handle(app);
    bool remembered = false;
    const std::string room = "Room 1";
    using Event = client::SessionEvent;
    // Seven events give six payloads: Paired shows as "connecting" and Ended emits nothing through
    // this callback.
    const Event events[] = {
        Event::Pairing{},
        Event::Paired{},
        Event::Sharing{},
        Event::Audio{client::audio_status(true, std::nullopt, false)},
        Event::Paused{},
        Event::Sharing{},
        Event::Ended{"stopped"},
    };
    // The same remembered flag goes to every call; it carries the once-only save from one event to
    // the next.
    for (const auto& event : events) on_session_event({handle, remembered, room}, event);
    std::vector<std::string> payloads;
    for (const auto& e : app->emitted()) {
        EXPECT_EQ(e.event, "share-status");
        payloads.push_back(e.payload);
    }
    EXPECT_EQ(payloads, (std::vector<std::string>{
                            R"({"kind":"pairing"})",
                            R"({"kind":"connecting"})",
                            R"({"kind":"sharing"})",
                            R"({"kind":"audio","available":true,"on":false,"device":null,"waiting":false})",
                            R"({"kind":"paused"})",
                            R"({"kind":"sharing"})",
                        }));
    // The third entry, the first "sharing", already sees the file, so the room is saved before
    // that status goes out; the two earlier statuses see none.
    EXPECT_EQ(app->saved_when, (std::vector<bool>{false, false, true, true, true, true}));
    EXPECT_TRUE(remembered);
    EXPECT_EQ(load_recent_rooms(), std::vector<std::string>{"Room 1"});

    // The second sharing did not write again: a file changed since stays.
    std::filesystem::remove(folder.file());
    // remembered is already true, so this Sharing leaves the removed file absent instead of
    // writing it again.
    on_session_event({handle, remembered, room}, Event::Sharing{});
    EXPECT_FALSE(std::filesystem::exists(folder.file()));
}

// The emit fails, yet the fake still counts it, and on_session_event goes on to save the room
// rather than stopping at the error.
TEST(SessionCallback, AFailedEmitIsDropped) {
    testing::SettingsFolder folder;
    auto app = std::make_shared<platform::webview::fake::FakeApp>();
    app->emit_error = "the application has ended";
    platform::webview::AppHandle handle(app);
    bool remembered = false;
    const std::string room = "r";
    on_session_event({handle, remembered, room}, client::SessionEvent::Sharing{});
    EXPECT_EQ(app->emitted().size(), 1u);
    EXPECT_EQ(load_recent_rooms(), std::vector<std::string>{"r"});
}

}  // namespace
}  // namespace client_ui
