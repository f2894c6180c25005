#include "client-ui/runtime_check.h"

#include <array>
#include <cstring>

#include "base/utf8.h"

namespace client_ui {
namespace {

using platform::webview::RootKey;

using base::append_utf8;

}  // namespace

// The length stops at the first zero unit or at 64, so a buffer with no terminator is still read
// within bounds. A high surrogate followed by a low one forms one code point: 0xD83D, 0xDE00 gives
// 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. Any lone surrogate, high or low, becomes U+FFFD.
std::string version_text(const char16_t (&buffer)[64]) {
    size_t length = 0;
    while (length < 64 && buffer[length] != 0) ++length;
    std::string out;
    for (size_t i = 0; i < length; ++i) {
        const char16_t unit = buffer[i];
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < length && buffer[i + 1] >= 0xDC00 && buffer[i + 1] <= 0xDFFF) {
            append_utf8(out, 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) + (buffer[i + 1] - 0xDC00));
            ++i;
        } else if (unit >= 0xD800 && unit <= 0xDFFF) {
            append_utf8(out, 0xFFFD);
        } else {
            append_utf8(out, unit);
        }
    }
    return out;
}

bool webview2_runtime_present(platform::webview::Registry& registry) {
    const std::u16string client_key(platform::webview::kRuntimeClientKey);
    const std::array<std::pair<RootKey, std::u16string>, 3> places = {{
        {RootKey::LocalMachine, u"SOFTWARE\\WOW6432Node\\" + client_key},
        {RootKey::LocalMachine, u"SOFTWARE\\" + client_key},
        {RootKey::CurrentUser, u"Software\\" + client_key},
    }};
    for (const auto& [root, key] : places) {
        char16_t buffer[64];
        // Buffer and size are reset for each place, so a shorter or failed read can't leave text
        // from the previous place behind.
        std::memset(buffer, 0, sizeof buffer);
        uint32_t size = sizeof buffer;
        const int32_t status =
            registry.get_value(root, key, u"pv", platform::webview::reg_flags::kRtRegSz, buffer, &size);
        if (status != platform::webview::reg_status::kSuccess) continue;
        const std::string version = version_text(buffer);
        if (!version.empty() && version != "0.0.0.0") return true;
    }
    return false;
}

std::string missing_runtime_message() {
    return "Lumaspire needs the Microsoft Edge WebView2 Runtime, which isn't installed on this computer.\n"
           "\n"
           "Windows 11 and up-to-date Windows 10 include it. Otherwise, install the Evergreen Runtime from:\n"
           "https://developer.microsoft.com/microsoft-edge/webview2/";
}

}  // namespace client_ui
