// The machine's registry answers the runtime's version and the text size
// from GTK; the message box shows its text literally. Each case runs in a
// forked child: GTK reads its settings once per process.
#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/webview/message_box.h"
#include "platform/webview/registry.h"
#include "xvfb_suite.h"

namespace platform::webview {
namespace {

const std::u16string kMachineKey = std::u16string(u"SOFTWARE\\") + std::u16string(kRuntimeClientKey);

// The X server, DISPLAY and scratch folders come from the suite's setup and are shared by every
// forked child.
class SystemRegistryTest : public XvfbSuite {};

// This runs in the death-test child. The line on stderr is what EXPECT_EXIT matches. _Exit skips
// destructors and atexit handlers, and exit code 3 (GTK could not start) fails ExitedWithCode(0).
void print_text_scale() {
    if (!gtk_init_check(nullptr, nullptr)) std::_Exit(3);
    // Starting at 100 means a call that writes nothing still prints 100, so the printed status
    // must be checked alongside it.
    uint32_t percent = 100;
    uint32_t size = sizeof percent;
    int32_t status = system_registry().get_value(RootKey::CurrentUser, kAccessibilityKey, u"TextScaleFactor",
                                                 reg_flags::kRtRegDword, &percent, &size);
    std::fprintf(stderr, "status %d percent %u\n", status, percent);
    std::_Exit(0);
}

TEST_F(SystemRegistryTest, TextScaleFollowsXftDpi) {
    const struct {
        uint32_t dpi;
        const char* expected;
    } cases[] = {{144, "status 0 percent 150"}, {120, "status 0 percent 125"}, {96, "status 0 percent 100"}};
    for (const auto& c : cases) {
        // The dpi is set before each fork, so every child reads only its own case's setting.
        ASSERT_TRUE(xvfb->set_xft_dpi(c.dpi));
        EXPECT_EXIT(print_text_scale(), ::testing::ExitedWithCode(0), c.expected) << c.dpi;
    }
}

TEST_F(SystemRegistryTest, RuntimeVersionAtTheMachinePlaceOnly) {
    // 64 char16_t make 128 bytes, and the size is passed in bytes.
    char16_t buffer[64] = {};
    uint32_t size = sizeof buffer;
    Registry& registry = system_registry();
    ASSERT_EQ(registry.get_value(RootKey::LocalMachine, kMachineKey, u"pv", reg_flags::kRtRegSz, buffer, &size),
              reg_status::kSuccess);
    std::u16string version(buffer);
    // The size counts bytes including the NUL: "2.44.3" gives 14.
    EXPECT_EQ(size, (version.size() + 1) * 2);
    EXPECT_NE(version, u"0.0.0.0");
    EXPECT_NE(version.find(u'.'), std::u16string::npos);

    // A buffer too small for the text and its NUL.
    size = 4;
    EXPECT_EQ(registry.get_value(RootKey::LocalMachine, kMachineKey, u"pv", reg_flags::kRtRegSz, buffer, &size),
              reg_status::kMoreData);
    // The wrong type, the other places, another value.
    size = sizeof buffer;
    // The type check follows the install check, so this only reaches kUnsupportedType because the
    // runtime was found above.
    EXPECT_EQ(registry.get_value(RootKey::LocalMachine, kMachineKey, u"pv", reg_flags::kRtRegDword, buffer, &size),
              reg_status::kUnsupportedType);
    const std::u16string wow = std::u16string(u"SOFTWARE\\WOW6432Node\\") + std::u16string(kRuntimeClientKey);
    const std::u16string user = std::u16string(u"Software\\") + std::u16string(kRuntimeClientKey);
    EXPECT_EQ(registry.get_value(RootKey::LocalMachine, wow, u"pv", reg_flags::kRtRegSz, buffer, &size),
              reg_status::kFileNotFound);
    EXPECT_EQ(registry.get_value(RootKey::CurrentUser, user, u"pv", reg_flags::kRtRegSz, buffer, &size),
              reg_status::kFileNotFound);
    EXPECT_EQ(registry.get_value(RootKey::LocalMachine, kMachineKey, u"name", reg_flags::kRtRegSz, buffer, &size),
              reg_status::kFileNotFound);
}

// Markup and format signs in the text are shown as they are.
void show_and_read_box() {
    if (!gtk_init_check(nullptr, nullptr)) std::_Exit(3);
    // After 100 ms, GTK's main loop runs this callback inside gtk_dialog_run. It prints each
    // message dialog's title, text and markup flag, then answers OK.
    g_timeout_add(
        100,
        [](gpointer) -> gboolean {
            GList* windows = gtk_window_list_toplevels();
            for (GList* w = windows; w != nullptr; w = w->next) {
                if (!GTK_IS_MESSAGE_DIALOG(w->data)) continue;
                gchar* text = nullptr;
                // Starting at TRUE makes the printed 0 come from the dialog itself, not from the
                // initial value.
                gboolean markup = TRUE;
                g_object_get(w->data, "text", &text, "use-markup", &markup, nullptr);
                std::fprintf(stderr, "title [%s] text [%s] markup %d\n", gtk_window_get_title(GTK_WINDOW(w->data)),
                             text, markup);
                g_free(text);
                // The response ends gtk_dialog_run, so show_error_box can destroy the dialog and
                // return to _Exit.
                gtk_dialog_response(GTK_DIALOG(w->data), GTK_RESPONSE_OK);
            }
            g_list_free(windows);
            // G_SOURCE_REMOVE makes the callback run once.
            return G_SOURCE_REMOVE;
        },
        nullptr);
    show_error_box("Lumaspire couldn't open its window: <b>x</b> & %s", "Lumaspire");
    std::_Exit(0);
}

TEST_F(SystemRegistryTest, MessageBoxShowsItsTextLiterally) {
    // The brackets are escaped because EXPECT_EXIT matches stderr as a regular expression; "%s"
    // and "<b>" must appear as written, with markup off.
    EXPECT_EXIT(show_and_read_box(), ::testing::ExitedWithCode(0),
                "title \\[Lumaspire\\] text \\[Lumaspire couldn't open its window: <b>x</b> & %s\\] markup 0");
}

}  // namespace
}  // namespace platform::webview
