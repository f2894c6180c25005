#pragma once
// The command that starts headless Chromium as a WebRTC receiver on loopback.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace process {

// Headless Chromium on `url` with a fresh profile in `profile_dir`, which
// holds everything it keeps (nothing goes in the home). A page
// that calls getUserMedia once then gets its loopback address as a WebRTC
// host candidate (granted by the fake media flags), and plays sound without
// a click.
std::vector<std::string> chromium_command(const std::filesystem::path& profile_dir, const std::string& url,
                                          std::optional<std::pair<std::uint32_t, std::uint32_t>> window = {});

// Removes a profile folder of Chromium's once the browser has ended, with the
// folder of its singleton's socket, which Chromium keeps in the temporary
// folder and leaves there when it is killed.
void remove_chromium_profile(const std::filesystem::path& profile_dir);

}  // namespace process
