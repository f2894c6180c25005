// The page's commands, JSON in and out: every command, missing keys, wrong
// types, the members' order, and what reaches the running share.
#include <gtest/gtest.h>

#include "client-ui/app_state.h"
#include "client-ui/commands.h"
#include "client-ui/recent_rooms.h"
#include "ui_test_support.h"

namespace client_ui {
namespace {

using platform::webview::AppHandle;
using platform::webview::CommandResult;
using platform::webview::Invoke;
using Command = client::SessionCommand;

// handled is false when the handler returns nothing, which leaves the name to the framework.
// result is meaningful only when handled is true.
struct Answer {
    bool handled = false;
    CommandResult result;
};

class CommandsTest : public ::testing::Test {
protected:
    // Relies on declaration order: session_ exists before app_ is built from it, and app_ exists
    // before handle_ wraps it.
    CommandsTest() : app_(testing::app_with(session_)), handle_(app_) {
        // These lambdas read displays_ and devices_ when a command runs, so a test can change the
        // lists between calls without building a new handler.
        sources_.displays = [this] { return displays_; };
        sources_.playback_devices = [this] { return devices_; };
        handler_ = command_handler(sources_);
    }
    // Stops any share still running, so its thread doesn't outlive session_ and the app it reports
    // to.
    ~CommandsTest() override { shutdown(state()); }

    // The default arguments are an empty object, which is enough for the commands that take none.
    Answer call(std::string_view name, std::string_view args = "{}") {
        auto result = handler_(Invoke{name, args, handle_});
        if (!result) return {};
        return {true, *result};
    }
    AppState& state() { return handle_.state<AppState>(); }

    testing::SettingsFolder folder_;
    testing::ScriptedSession session_;
    std::shared_ptr<platform::webview::fake::FakeApp> app_;
    AppHandle handle_;
    Sources sources_;
    platform::webview::CommandHandler handler_;
    // Both start as empty lists. The cases below also set nullopt, which is answered with [] just
    // like an empty list.
    std::optional<std::vector<capture::DisplayInfo>> displays_ = std::vector<capture::DisplayInfo>{};
    std::optional<std::vector<audiocap::PlaybackDevice>> devices_ = std::vector<audiocap::PlaybackDevice>{};
};

// Room and code carry outer spaces that the start trims. Display 1, audio off and device sink-2
// must reach the session's options as given.
constexpr std::string_view kStart =
    R"({"room":" room.local ","code":" 123 456 ","display":1,"audio":false,"audioDevice":"sink-2","optimizeVideo":true})";

// Display labels number screens from 1 while index stays 0-based. Each label shows width×height,
// and ", main" appears only for the main display. Device names are JSON-escaped but otherwise
// kept.
TEST_F(CommandsTest, ListsAnswerInTheirOrderWithTheirMembers) {
    const struct {
        std::optional<std::vector<capture::DisplayInfo>> displays;
        std::string json;
    } display_cases[] = {
        {std::vector<capture::DisplayInfo>{{"DISPLAY1", 0, 1920, 1080, true}},
         "[{\"index\":0,\"label\":\"Screen 1 (1920\u00d71080), main\"}]"},
        {std::vector<capture::DisplayInfo>{{"A", 0, 2560, 1440, true}, {"B", 1, 1920, 1080, false}},
         "[{\"index\":0,\"label\":\"Screen 1 (2560\u00d71440), main\"},"
         "{\"index\":1,\"label\":\"Screen 2 (1920\u00d71080)\"}]"},
        {std::vector<capture::DisplayInfo>{{"A", 0, 800, 600, false}, {"B", 1, 640, 480, false}},
         "[{\"index\":0,\"label\":\"Screen 1 (800\u00d7600)\"},{\"index\":1,\"label\":\"Screen 2 (640\u00d7480)\"}]"},
        {std::vector<capture::DisplayInfo>{}, "[]"},
        {std::nullopt, "[]"},
    };
    for (const auto& c : display_cases) {
        displays_ = c.displays;
        EXPECT_EQ(call("displays").result, CommandResult(c.json));
    }

    const struct {
        std::optional<std::vector<audiocap::PlaybackDevice>> devices;
        std::string json;
    } device_cases[] = {
        {std::vector<audiocap::PlaybackDevice>{{"sink-1", "Speakers <b>", true}, {"sink-2", "HDMI \"2\"", false}},
         R"([{"id":"sink-1","name":"Speakers <b>","is_default":true},{"id":"sink-2","name":"HDMI \"2\"","is_default":false}])"},
        {std::vector<audiocap::PlaybackDevice>{}, "[]"},
        {std::nullopt, "[]"},
    };
    for (const auto& c : device_cases) {
        devices_ = c.devices;
        EXPECT_EQ(call("audio_devices").result, CommandResult(c.json));
    }

    // The room remembered last is listed first, and quotes inside a room's name are escaped.
    EXPECT_EQ(call("recent_rooms").result, CommandResult("[]"));
    remember_room("a \"b\"");
    remember_room("c");
    EXPECT_EQ(call("recent_rooms").result, CommandResult(R"(["c","a \"b\""])"));
    // audio_device_choice answers true, and open_permission_settings is refused here with an error
    // text.
    EXPECT_EQ(call("audio_device_choice").result, CommandResult("true"));
    EXPECT_EQ(call("open_permission_settings").result,
              CommandResult(std::unexpected(std::string("not needed on this system"))));
}

// On a Wayland desktop the system's dialog picks the screen when the share
// starts: the choice says so, whatever the displays would list.
TEST_F(CommandsTest, WhereTheSystemAsksTheScreenChoiceSaysSo) {
    displays_ = std::vector<capture::DisplayInfo>{{"A", 0, 2560, 1440, true}, {"B", 1, 1920, 1080, false}};
    bool asks = true;
    // The lambda reads asks by reference on each call, so changing asks switches the answer with
    // no new handler.
    sources_.screen_chosen_by_system = [&] { return asks; };
    handler_ = command_handler(sources_);
    EXPECT_EQ(call("displays").result,
              CommandResult(R"([{"index":0,"label":"The system asks which screen when sharing starts"}])"));
    asks = false;
    EXPECT_EQ(call("displays").result,
              CommandResult("[{\"index\":0,\"label\":\"Screen 1 (2560\u00d71440), main\"},"
                            "{\"index\":1,\"label\":\"Screen 2 (1920\u00d71080)\"}]"));
}

// Matching is exact: another case, a hyphen, an empty name or a trailing space is not handled.
// Each of the twelve command names is handled even with the default {} arguments, although
// start_share then answers with an error.
TEST_F(CommandsTest, NamesThatAreNotCommandsAreLeftToTheFramework) {
    for (std::string_view name : {"logs", "Stop", "start-share", "", "displays "}) EXPECT_FALSE(call(name).handled) << name;
    for (std::string_view name : {"start_share", "stop", "pause", "resume", "set_audio", "set_audio_device",
                                  "set_optimize_video", "displays", "audio_devices", "recent_rooms",
                                  "audio_device_choice", "open_permission_settings"})
        EXPECT_TRUE(call(name).handled) << name;
}

// Errors take two forms: a missing key, or invalid args naming the key, the command, the offending
// value and the expected type. display must be a non-negative integer. audioDevice may be absent,
// but not a non-string. The case with no room reports room rather than its bad code or display,
// because the first failing key ends the call.
TEST_F(CommandsTest, ArgumentFailuresNameTheCommandAndTheKeyAndStartNothing) {
    const struct {
        std::string_view command;
        std::string_view args;
        std::string error;
    } cases[] = {
        {"start_share", "{}", "command start_share missing required key room"},
        {"start_share", R"({"room":"r"})", "command start_share missing required key code"},
        {"start_share", R"({"room":1,"code":"1"})",
         "invalid args `room` for command `start_share`: invalid type: integer `1`, expected a string"},
        {"start_share", R"({"room":"r","code":"1","display":-1,"audio":true,"optimizeVideo":true})",
         "invalid args `display` for command `start_share`: invalid value: integer `-1`, expected u64"},
        {"start_share", R"({"room":"r","code":"1","display":1.5,"audio":true,"optimizeVideo":true})",
         "invalid args `display` for command `start_share`: invalid type: floating point `1.5`, expected u64"},
        {"start_share", R"({"room":"r","code":"1","display":"1","audio":true,"optimizeVideo":true})",
         "invalid args `display` for command `start_share`: invalid type: string \"1\", expected u64"},
        {"start_share", R"({"room":"r","code":"1","display":0,"audio":"yes","optimizeVideo":true})",
         "invalid args `audio` for command `start_share`: invalid type: string \"yes\", expected a boolean"},
        {"start_share", R"({"room":"r","code":"1","display":0,"audio":null,"optimizeVideo":true})",
         "invalid args `audio` for command `start_share`: invalid type: null, expected a boolean"},
        {"start_share", R"({"room":"r","code":"1","display":0,"audio":true,"audioDevice":5,"optimizeVideo":true})",
         "invalid args `audioDevice` for command `start_share`: invalid type: integer `5`, expected a string"},
        {"start_share", R"({"room":"r","code":"1","display":0,"audio":true})",
         "command start_share missing required key optimizeVideo"},
        // The first failing argument ends the call.
        {"start_share", R"({"code":[],"display":-1})", "command start_share missing required key room"},
        {"set_audio", "{}", "command set_audio missing required key on"},
        {"set_audio", R"({"on":"true"})",
         "invalid args `on` for command `set_audio`: invalid type: string \"true\", expected a boolean"},
        {"set_optimize_video", R"({"on":{}})",
         "invalid args `on` for command `set_optimize_video`: invalid type: map, expected a boolean"},
        {"set_audio_device", R"({"id":[1]})",
         "invalid args `id` for command `set_audio_device`: invalid type: sequence, expected a string"},
        {"set_audio_device", R"({"id":false})",
         "invalid args `id` for command `set_audio_device`: invalid type: boolean `false`, expected a string"},
    };
    // None of these failures may start a share or reach the session.
    for (const auto& c : cases)
        EXPECT_EQ(call(c.command, c.args).result, CommandResult(std::unexpected(c.error))) << c.args;
    EXPECT_FALSE(state().share_running());
    EXPECT_EQ(session_.runs(), 0);
}

// The second start is refused while the first runs. Each later command answers null and reaches
// the session in call order. The closing stop ends the share, whose ended status wait_for(1) waits
// for.
TEST_F(CommandsTest, StartShareHandsTheValuesOnAndTheSessionCommandsArriveInOrder) {
    ASSERT_EQ(call("start_share", kStart).result, CommandResult("null"));
    EXPECT_EQ(call("start_share", kStart).result, CommandResult(std::unexpected(std::string("already sharing"))));
    const struct {
        std::string_view command;
        std::string_view args;
        Command sent;
    } cases[] = {
        {"pause", "{}", Command::Pause{}},
        {"resume", "{}", Command::Resume{}},
        {"set_audio", R"({"on":true})", Command::SetAudio{true}},
        {"set_audio", R"({"on":false})", Command::SetAudio{false}},
        {"set_audio_device", "{}", Command::SetAudioDevice{std::nullopt}},
        {"set_audio_device", R"({"id":null})", Command::SetAudioDevice{std::nullopt}},
        {"set_audio_device", R"({"id":""})", Command::SetAudioDevice{std::string()}},
        {"set_audio_device", R"({"id":"sink-2"})", Command::SetAudioDevice{std::string("sink-2")}},
        {"set_optimize_video", R"({"on":false})", Command::SetOptimizeVideo{false}},
        {"stop", "{}", Command::Stop{}},
    };
    std::vector<Command> expected;
    for (const auto& c : cases) {
        EXPECT_EQ(call(c.command, c.args).result, CommandResult("null")) << c.command;
        expected.push_back(c.sent);
    }
    ASSERT_TRUE(app_->wait_for(1, testing::kGiveUp));
    EXPECT_EQ(session_.received(), expected);

    // The options show the trimmed room and code and audio false as Off. fps 15 and 3000 kbps come
    // from no argument in kStart.
    auto options = session_.options();
    ASSERT_TRUE(options);
    EXPECT_EQ(options->server, "room.local");
    EXPECT_EQ(options->code, "123 456");
    EXPECT_EQ(options->display, 1u);
    EXPECT_EQ(options->audio, client::OnOff::Off);
    EXPECT_EQ(options->audio_device, std::optional<std::string>("sink-2"));
    EXPECT_TRUE(options->optimize_video);
    EXPECT_EQ(options->fps, 15u);
    EXPECT_EQ(options->bitrate_kbps, 3000u);
}

// With no share running, session commands are accepted as no-ops and emit no status.
TEST_F(CommandsTest, SessionCommandsWithoutAShareSucceedAndDoNothing) {
    for (std::string_view command : {"pause", "resume", "stop"}) EXPECT_EQ(call(command).result, CommandResult("null"));
    EXPECT_EQ(call("set_audio", R"({"on":true})").result, CommandResult("null"));
    EXPECT_TRUE(app_->emitted().empty());
}

}  // namespace
}  // namespace client_ui
