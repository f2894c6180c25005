// The framework over a real WebKitGTK page on a private X server: commands
// with their answers and failures, events from another thread with payloads
// that must arrive as data, and the run loop's
// events when the window closes. Each app runs in a child process, since the
// run loop ends the process.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/webview/app.h"
#include "xvfb_suite.h"

namespace platform::webview {
namespace {

// The payload of the event: markup, quotes, a line separator and a script
// end, which must all come back as the same data.
constexpr std::string_view kPayload = R"({"text":"</script><b>x</b>'\"\\ )" "\u2028" R"( ${a}","n":1})";

constexpr std::string_view kPage = R"(<!doctype html><html><head><meta charset="utf-8">
<script src="test.js"></script></head><body>test</body></html>)";

// Each step reports to the host through a command; the host checks.
constexpr std::string_view kScript = R"JS(
const say = (what, args) => window.lumaspire.invoke(what, args);
window.lumaspire.listen("ping", (payload) => { say("got", payload); });
(async () => {
  const echoed = await say("echo", { a: [1, "two"], b: null });
  let failure = "";
  try { await say("fail", {}); } catch (text) { failure = typeof text + ":" + text; }
  let missing = "";
  try { await say("nope"); } catch (text) { missing = text; }
  await say("report", { echoed, failure, missing });
  await say("ready");
})();
)JS";

const std::array<Asset, 2> kAssets = {
    Asset{"index.html", "text/html", kPage},
    Asset{"test.js", "text/javascript", kScript},
};

Context context() {
    AppConfig config;
    config.product_name = "Test";
    config.global_script_object = true;
    config.content_security_policy = "default-src 'self'";
    config.capabilities.push_back({"default", {"main"}, {}});
    config.windows.push_back(WindowConfig{"main", "index.html", "Test", {400, 300}, LogicalSize{300, 200}, true, true});
    return Context{config, kAssets};
}

[[noreturn]] void finish(int status, const std::string& line) {
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
    std::_Exit(status);
}

class WebviewTest : public XvfbSuite {};

void run_commands_and_events() {
    alarm(60);
    std::thread emitter;
    Builder builder;
    builder.invoke_handler([&](const Invoke& call) -> std::optional<CommandResult> {
        const std::string command(call.command);
        if (command == "echo") return CommandResult(std::string(call.args_json));
        if (command == "fail") return CommandResult(std::unexpected(std::string("it failed: <b>")));
        if (command == "report") {
            const std::string expected =
                R"({"echoed":{"a":[1,"two"],"b":null},"failure":"string:it failed: <b>","missing":"command nope not found"})";
            if (call.args_json != expected) finish(1, "report " + std::string(call.args_json));
            return CommandResult("null");
        }
        if (command == "ready") {
            // Statuses come from other threads.
            AppHandle app = call.app;
            emitter = std::thread([app] { (void)app.emit("ping", std::string(kPayload)); });
            return CommandResult("null");
        }
        if (command == "got") {
            if (call.args_json != kPayload) finish(1, "got " + std::string(call.args_json));
            finish(0, "events arrived as data");
        }
        return std::nullopt;
    });
    auto app = std::move(builder).build(context());
    if (!app) finish(1, "build: " + app.error());
    std::move(*app).run({});
}

TEST_F(WebviewTest, CommandsAnswerAndEventsArriveAsData) {
    EXPECT_EXIT(run_commands_and_events(), ::testing::ExitedWithCode(0), "events arrived as data");
}

// Setup runs before any command, with the window there and sized by the
// configuration; closing the window raises close-request, destroyed, the
// exit request and the exit, in that order, and the process ends with 0.
void run_close_sequence() {
    alarm(60);
    static std::vector<std::string> seen;
    Builder builder;
    builder.manage<int>(42);
    builder.setup([](const AppHandle& app) -> std::expected<void, std::string> {
        Window* window = app.get_webview_window("main");
        seen.push_back(window ? "setup with main" : "setup without main");
        if (app.get_webview_window("other") != nullptr) seen.push_back("unexpected window");
        auto monitor = window->current_monitor();
        if (monitor && *monitor) seen.push_back(std::to_string((*monitor)->size.width) + "x" +
                                                std::to_string((*monitor)->size.height));
        if (app.state<int>() != 42) seen.push_back("state lost");
        return {};
    });
    builder.invoke_handler([](const Invoke& call) -> std::optional<CommandResult> {
        seen.push_back("command " + std::string(call.command));
        // The page is up: close the window as the person would.
        (void)call.app.emit("close-me", "null");
        return std::nullopt;
    });
    builder.on_window_event([](const AppHandle&, Window& window, const WindowEvent& event) {
        if (event.kind == WindowEvent::Kind::CloseRequested) seen.push_back("close requested " + window.label());
        if (event.kind == WindowEvent::Kind::Destroyed) seen.push_back("destroyed " + window.label());
    });
    static const std::array<Asset, 2> assets = {
        Asset{"index.html", "text/html", kPage},
        Asset{"test.js", "text/javascript",
              "window.lumaspire.listen('close-me', () => window.close());"
              "window.lumaspire.invoke('hello').catch(() => {});"},
    };
    Context closing = context();
    closing.assets = assets;
    auto app = std::move(builder).build(closing);
    if (!app) finish(1, "build: " + app.error());
    std::move(*app).run([](const AppHandle&, const RunEvent& event) {
        if (event.kind == RunEvent::Kind::Ready) seen.push_back("ready");
        if (event.kind == RunEvent::Kind::ExitRequested) seen.push_back("exit requested");
        if (event.kind == RunEvent::Kind::Exit) {
            seen.push_back("exit");
            std::string all;
            for (const auto& s : seen) all += s + ";";
            std::fprintf(stderr, "%s\n", all.c_str());
        }
    });
}

TEST_F(WebviewTest, ClosingTheWindowEndsTheRunLoopInOrder) {
    EXPECT_EXIT(run_close_sequence(), ::testing::ExitedWithCode(0),
                "setup with main;640x480;ready;command hello;close requested main;destroyed main;exit requested;exit;");
}

TEST(AssetTable, LooksUpTheAppsOwnUrisOnly) {
    const struct {
        std::string_view uri;
        const char* path;  // null: not served
    } cases[] = {
        {"lumaspire://localhost/index.html", "index.html"},
        {"lumaspire://localhost/", "index.html"},
        {"lumaspire://localhost/test.js?v=1#x", "test.js"},
        {"lumaspire://localhost/../etc/passwd", nullptr},
        {"lumaspire://localhost/missing.css", nullptr},
        {"lumaspire://other/index.html", nullptr},
        {"http://localhost/index.html", nullptr},
        {"file:///index.html", nullptr},
    };
    for (const auto& c : cases) {
        const Asset* asset = find_asset(kAssets, c.uri);
        if (c.path == nullptr) {
            EXPECT_EQ(asset, nullptr) << c.uri;
        } else {
            ASSERT_NE(asset, nullptr) << c.uri;
            EXPECT_EQ(asset->path, c.path);
        }
    }
    EXPECT_TRUE(is_app_uri("lumaspire://localhost/index.html"));
    EXPECT_TRUE(navigation_allowed(false, "lumaspire://localhost/index.html"));
    EXPECT_FALSE(navigation_allowed(true, "lumaspire://localhost/index.html"));  // no new windows
    EXPECT_FALSE(navigation_allowed(false, "http://127.0.0.1/"));
    EXPECT_FALSE(navigation_allowed(false, "file:///etc/passwd"));
    EXPECT_FALSE(navigation_allowed(false, ""));
    EXPECT_FALSE(is_app_uri("lumaspire://localhost.evil/index.html"));
    EXPECT_FALSE(is_app_uri("data:text/html,x"));
}

}  // namespace
}  // namespace platform::webview
