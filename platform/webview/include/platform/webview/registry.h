#pragma once
// The two registry values the window reads, behind a call shaped like
// RegGetValueW so that the look-up logic above it stays the system's. The
// Linux registry answers them from the facilities doing the same job: the
// WebKitGTK runtime's version for the web runtime's "pv", and GTK's
// gtk-xft-dpi for the text size. Every other value is missing.
#include <cstdint>
#include <string_view>

namespace platform::webview {

enum class RootKey { LocalMachine, CurrentUser };

// Status codes of the call (named apart from the <windows.h> macros).
namespace reg_status {
inline constexpr int32_t kSuccess = 0;
inline constexpr int32_t kFileNotFound = 2;
inline constexpr int32_t kMoreData = 234;
inline constexpr int32_t kUnsupportedType = 1630;
}  // namespace reg_status

// The type restriction flags.
namespace reg_flags {
inline constexpr uint32_t kRtRegSz = 0x00000002;
inline constexpr uint32_t kRtRegDword = 0x00000010;
}  // namespace reg_flags

// The web runtime's update client, under "SOFTWARE\WOW6432Node\",
// "SOFTWARE\" or "Software\".
inline constexpr std::u16string_view kRuntimeClientKey =
    u"Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
inline constexpr std::u16string_view kAccessibilityKey = u"Software\\Microsoft\\Accessibility";

class Registry {
public:
    virtual ~Registry() = default;
    // As RegGetValueW without the type out: `data` may be null to ask for the
    // size; *data_size is the buffer's size in bytes in, the value's out. A
    // REG_SZ value is copied with its terminating NUL and fails with
    // kMoreData when that does not fit.
    virtual int32_t get_value(RootKey root, std::u16string_view sub_key, std::u16string_view value,
                              uint32_t flags, void* data, uint32_t* data_size) = 0;
};

// The machine's registry. Reading the text size needs the window framework
// to have opened the display; before that the value is missing.
Registry& system_registry();

}  // namespace platform::webview
