#include "process/chromium.h"

namespace process {

std::vector<std::string> chromium_command(const std::filesystem::path& profile_dir, const std::string& url,
                                          std::optional<std::pair<std::uint32_t, std::uint32_t>> window) {
    // Chromium keeps its crash reporter's database in the default settings
    // folder (~/.config/chromium/Crash Reports) whatever the profile, and
    // makes it even with the reporter off: this puts it in the profile,
    // which goes with it. Its settings' reads through GSettings open dconf's
    // shared file, in ~/.cache where no runtime folder is set: a settings
    // store in memory opens none.
    std::vector<std::string> argv = {"env",
                                     "BREAKPAD_DUMP_LOCATION=" + (profile_dir / "Crash Reports").string(),
                                     "GSETTINGS_BACKEND=memory",
                                     "chromium",
                                     "--headless=new",
                                     "--no-sandbox",
                                     "--disable-gpu",
                                     "--no-first-run",
                                     "--disable-background-networking",
                                     "--disable-breakpad",
                                     "--disable-crash-reporter",
                                     "--disable-component-update",
                                     "--disable-sync",
                                     "--use-fake-ui-for-media-stream",
                                     "--use-fake-device-for-media-stream",
                                     "--allow-loopback-in-peer-connection",
                                     "--autoplay-policy=no-user-gesture-required",
                                     "--user-data-dir=" + profile_dir.string()};
    if (window) argv.push_back("--window-size=" + std::to_string(window->first) + "," + std::to_string(window->second));
    argv.push_back(url);
    return argv;
}

void remove_chromium_profile(const std::filesystem::path& profile_dir) {
    std::error_code ignored;
    const auto socket_dir = std::filesystem::read_symlink(profile_dir / "SingletonSocket", ignored).parent_path();
    if (socket_dir.filename().string().starts_with("org.chromium.Chromium.")) {
        std::filesystem::remove_all(socket_dir, ignored);
    }
    std::filesystem::remove_all(profile_dir, ignored);
}

}  // namespace process
