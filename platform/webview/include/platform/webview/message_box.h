#pragma once
// An error message box with no owner window and a single OK button, as
// MessageBoxW(nullptr, text, caption, MB_ICONERROR) shows it. The text is
// shown as plain text. Returns when the person has closed it, or at once when
// there is no display to show it on.
#include <string_view>

namespace platform::webview {

void show_error_box(std::string_view text, std::string_view caption);

}  // namespace platform::webview
