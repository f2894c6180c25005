#include "platform/webview/message_box.h"

#include <gtk/gtk.h>

#include <string>

namespace platform::webview {

void show_error_box(std::string_view text, std::string_view caption) {
    if (!gtk_init_check(nullptr, nullptr)) return;
    const std::string message(text);
    // "%s": the text is shown as it is, never read as a format or as markup.
    GtkWidget* dialog =
        gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_OK, "%s", message.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), std::string(caption).c_str());
    gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
    gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
    while (gtk_events_pending()) gtk_main_iteration();
}

}  // namespace platform::webview
