// Start-up's web runtime check over the three places, and the window's
// sizing by the text size, with a scripted registry and window.
#include <gtest/gtest.h>

#include "client-ui/runtime_check.h"
#include "client-ui/window_setup.h"
#include "platform/webview/fake.h"

namespace client_ui {
namespace {

using namespace platform::webview;
using fake::FakeRegistry;

// These are the three places the runtime check reads, all built from the same client key: the
// 32-bit view under the machine root, the plain machine path, then the user path.
const std::u16string kClient(kRuntimeClientKey);
const std::u16string kWow = u"SOFTWARE\\WOW6432Node\\" + kClient;
const std::u16string kMachine = u"SOFTWARE\\" + kClient;
const std::u16string kUser = u"Software\\" + kClient;

TEST(RuntimeCheck, ThreePlacesInOrder) {
    using V = std::optional<FakeRegistry::Value>;
    const std::u16string long_version(64, u'1');
    const struct {
        V wow, machine, user;
        bool present;
        size_t reads;
    } cases[] = {
        {std::u16string(u"120.0.1"), std::nullopt, std::nullopt, true, 1},
        {std::u16string(u"0.0.0.0"), std::u16string(u"0.0.0.0"), std::u16string(u"121.0"), true, 3},
        {std::nullopt, std::u16string(u"121.0"), std::nullopt, true, 2},
        {std::u16string(u"0.0.0.0"), std::u16string(u"0.0.0.0"), std::u16string(u"0.0.0.0"), false, 3},
        {std::u16string(u""), std::nullopt, std::nullopt, false, 3},
        {std::nullopt, std::nullopt, std::nullopt, false, 3},
        {uint32_t{5}, std::nullopt, std::nullopt, false, 3},
        {FakeRegistry::Binary{}, std::nullopt, std::nullopt, false, 3},
        {std::u16string(63, u'9'), std::nullopt, std::nullopt, true, 1},
        {long_version, std::nullopt, std::nullopt, false, 3},  // 64 units and the NUL don't fit
        {std::u16string(u"0.0.0.0\0x", 9), std::nullopt, std::nullopt, false, 3},
    };
    for (const auto& c : cases) {
        FakeRegistry registry;
        if (c.wow) registry.set(RootKey::LocalMachine, kWow, u"pv", *c.wow);
        if (c.machine) registry.set(RootKey::LocalMachine, kMachine, u"pv", *c.machine);
        if (c.user) registry.set(RootKey::CurrentUser, kUser, u"pv", *c.user);
        EXPECT_EQ(webview2_runtime_present(registry), c.present);
        ASSERT_EQ(registry.reads.size(), c.reads);
        const std::pair<RootKey, std::u16string> order[] = {
            {RootKey::LocalMachine, kWow}, {RootKey::LocalMachine, kMachine}, {RootKey::CurrentUser, kUser}};
        // reads must follow the fixed order wow, machine, user, for as many places as the check
        // tried.
        for (size_t i = 0; i < c.reads; ++i) EXPECT_EQ(registry.reads[i], order[i]);
    }
}

// version_text reads at most the buffer's 64 units and stops at the first NUL. So "1.2", NUL, "9"
// gives "1.2", and 64 sevens with no NUL give all 64. A lone high or low surrogate becomes the
// same three-byte replacement sequence, while a proper pair becomes one four-byte character.
TEST(RuntimeCheck, VersionTextStopsAtTheNulAndReplacesLoneSurrogates) {
    const struct {
        std::u16string units;
        std::string text;
    } cases[] = {
        {u"1.2.3", "1.2.3"},
        {std::u16string(u"1.2\0" u"9", 5), "1.2"},
        {u"\xD800.1", "\xEF\xBF\xBD.1"},
        {u"1\xDC00", "1\xEF\xBF\xBD"},
        {u"\xD83D\xDE00", "\xF0\x9F\x98\x80"},
        {std::u16string(64, u'7'), std::string(64, '7')},
    };
    for (const auto& c : cases) {
        // Zero-filled, so every shorter case ends in a NUL after its units.
        char16_t buffer[64] = {};
        std::copy(c.units.begin(), c.units.end(), buffer);
        EXPECT_EQ(version_text(buffer), c.text);
    }
}

TEST(RuntimeCheck, TheMessage) {
    // Only the message's opening is pinned; the address that follows is not compared.
    EXPECT_TRUE(missing_runtime_message().starts_with(
        "Lumaspire needs the Microsoft Edge WebView2 Runtime, which isn't installed on this computer.\n\n"
        "Windows 11 and up-to-date Windows 10 include it. Otherwise, install the Evergreen Runtime from:\n"));
}

// The factor is the TextScaleFactor percent, capped at 225; none, 0 or 100 asks nothing. At 150,
// the 380x560 minimum and 420x640 size become 570x840 and 630x960. At 250, the cap gives 855x1260
// and 945x1440. Heights are then capped at the monitor's height over its scale: 1080 at scale 1,
// 720 at 1.5. No monitor means no cap; a monitor error means no requests.
TEST(WindowSetup, SizesByTheTextSizeCappedAtTheMonitor) {
    using Mon = std::expected<std::optional<Monitor>, std::string>;
    const struct {
        std::optional<uint32_t> percent;
        Mon monitor;
        std::vector<std::string> requests;
    } cases[] = {
        {std::nullopt, std::optional<Monitor>{}, {}},
        {100, std::optional<Monitor>{}, {}},
        {0, std::optional<Monitor>{}, {}},
        {150, std::optional<Monitor>(Monitor{{1920, 1080}, 1.0}), {"min 570x840", "size 630x960", "center"}},
        {150, std::optional<Monitor>{}, {"min 570x840", "size 630x960", "center"}},
        {225, std::optional<Monitor>(Monitor{{1920, 1080}, 1.0}), {"min 855x1080", "size 945x1080", "center"}},
        {250, std::optional<Monitor>(Monitor{{3840, 2160}, 1.0}), {"min 855x1260", "size 945x1440", "center"}},
        {150, std::optional<Monitor>(Monitor{{1920, 1080}, 1.5}), {"min 570x720", "size 630x720", "center"}},
        {150, std::unexpected(std::string("no display")), {}},
    };
    for (const auto& c : cases) {
        StateMap states;
        fake::FakeApp app(std::move(states));
        app.windows.push_back(std::make_unique<fake::FakeWindow>("main"));
        app.windows[0]->monitor = c.monitor;
        FakeRegistry registry;
        if (c.percent) registry.set(RootKey::CurrentUser, std::u16string(kAccessibilityKey), u"TextScaleFactor", *c.percent);
        // A no-op deleter: the app lives on the stack and the handle must not delete it.
        auto core = std::shared_ptr<fake::FakeApp>(&app, [](fake::FakeApp*) {});
        // setup_window reports true whether or not it asked for anything.
        EXPECT_TRUE(setup_window(AppHandle(core), registry));
        EXPECT_EQ(app.windows[0]->requests, c.requests) << c.percent.value_or(0);
    }
}

// Requests go min, size, center. The first error is printed as "window size: " and its text, and
// nothing after it is asked, yet setup still returns true. A failing monitor stops before any
// request.
TEST(WindowSetup, TheFirstFailureIsReportedAndEndsTheRequests) {
    const struct {
        std::optional<std::string> min_error, size_error, center_error;
        bool monitor_fails;
        std::vector<std::string> requests;
        std::string printed;
    } cases[] = {
        {"refused", std::nullopt, std::nullopt, false, {"min 570x840"}, "window size: refused\n"},
        {std::nullopt, "too big", std::nullopt, false, {"min 570x840", "size 630x960"}, "window size: too big\n"},
        {std::nullopt, std::nullopt, "lost", false, {"min 570x840", "size 630x960", "center"}, "window size: lost\n"},
        {std::nullopt, std::nullopt, std::nullopt, true, {}, "window size: no monitor\n"},
    };
    for (const auto& c : cases) {
        fake::FakeApp app;
        app.windows.push_back(std::make_unique<fake::FakeWindow>("main"));
        auto& window = *app.windows[0];
        window.min_size_error = c.min_error;
        window.size_error = c.size_error;
        window.center_error = c.center_error;
        if (c.monitor_fails) window.monitor = std::unexpected(std::string("no monitor"));
        FakeRegistry registry;
        registry.set(RootKey::CurrentUser, std::u16string(kAccessibilityKey), u"TextScaleFactor", uint32_t{150});
        ::testing::internal::CaptureStderr();
        EXPECT_TRUE(setup_window(AppHandle(std::shared_ptr<fake::FakeApp>(&app, [](fake::FakeApp*) {})), registry));
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.printed);
        EXPECT_EQ(window.requests, c.requests);
    }
    // No window "main": nothing is read or asked.
    fake::FakeApp empty;
    FakeRegistry registry;
    // Without a "main" window, the text size isn't even read from the registry.
    EXPECT_TRUE(setup_window(AppHandle(std::shared_ptr<fake::FakeApp>(&empty, [](fake::FakeApp*) {})), registry));
    EXPECT_TRUE(registry.reads.empty());
}

// The 420x640 size and 380x560 minimum here are the base that the sizing test scales.
TEST(WindowSetup, TheConfiguration) {
    const Context context = generate_context();
    EXPECT_EQ(context.config.product_name, "Lumaspire");
    EXPECT_EQ(context.config.version, "0.3.0");
    EXPECT_TRUE(context.config.global_script_object);
    EXPECT_TRUE(context.config.content_security_policy.starts_with(
        "default-src 'self'; script-src 'self'; style-src 'self'; connect-src ipc: "));
    ASSERT_EQ(context.config.windows.size(), 1u);
    const WindowConfig& window = context.config.windows[0];
    EXPECT_EQ(window.label, "main");
    EXPECT_EQ(window.url, "index.html");
    EXPECT_EQ(window.title, "Lumaspire");
    EXPECT_EQ(window.inner_size, (LogicalSize{420, 640}));
    EXPECT_EQ(window.min_inner_size, (LogicalSize{380, 560}));
    EXPECT_TRUE(window.center);
    EXPECT_TRUE(window.zoom_hotkeys_enabled);
    // Shown by its page once the focus is in the field to type in.
    EXPECT_TRUE(window.shown_by_page);
    // Each page file must be found among the bundled assets under the custom-scheme localhost
    // origin.
    for (const char* file : {"index.html", "app.js", "style.css"})
        EXPECT_NE(find_asset(context.assets, std::string("lumaspire://localhost/") + file), nullptr) << file;
}

}  // namespace
}  // namespace client_ui
