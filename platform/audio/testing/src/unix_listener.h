#pragma once
// What the test servers listen with: a Unix socket at a path, and a pipe
// whose writing end wakes their serving thread to stop.
#include <expected>
#include <filesystem>
#include <string>

namespace platform::audio::testing {

struct UnixListener {
    int listener = -1;
    int wake = -1;
    int wake_writer = -1;
};

[[nodiscard]] std::expected<UnixListener, std::string> listen_on_unix_socket(const std::filesystem::path& socket);

}  // namespace platform::audio::testing
