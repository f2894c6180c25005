/*
 * Keeps the restore token from the system's screen-choice dialog in a file in the settings folder.
 * load reads it back without trailing newlines, carriage returns or spaces. save writes it
 * readable by the owner only, or deletes the file when the token is empty. Failures are only
 * logged, never returned.
 */
#include "client/restore_token_file.h"

#include <fmt/format.h>

#include <system_error>

#include "base/log.h"
#include "client/settings_folder.h"
#include "platform/files/disk_file.h"
#include "platform/files/disk_file_write.h"

namespace client {
namespace {

// A portal's token is a short identifier; anything far larger is not one.
constexpr size_t kMaxTokenBytes = 4096;

void log_not_kept(const std::filesystem::path& path, std::string_view why) {
    base::log_line(fmt::format("can't keep the screen chosen in the system's dialog in {}: {}", path.string(), why));
}

}  // namespace

std::string RestoreTokenFile::load() {
    // The read is capped at kMaxTokenBytes, and a failed read gives an empty token.
    auto text = platform::files::read_disk_file(path_, kMaxTokenBytes);
    if (!text) return {};
    std::string token = std::move(*text);
    while (!token.empty() && (token.back() == '\n' || token.back() == '\r' || token.back() == ' ')) token.pop_back();
    return token;
}

void RestoreTokenFile::save(const std::string& token) {
    // An empty token means that no choice is kept. The file is removed instead, and a file that is
    // already missing is not an error for std::filesystem::remove.
    if (token.empty()) {
        std::error_code error;
        std::filesystem::remove(path_, error);
        if (error) log_not_kept(path_, error.message());
        return;
    }
    auto written = platform::files::write_disk_file(path_, token + "\n", platform::files::FileReaders::OwnerOnly);
    if (!written) log_not_kept(path_, platform::files::to_string(written.error()));
}

std::shared_ptr<platform::dxgi::RestoreTokenStore> restore_token_store() {
    auto folder = settings_folder();
    // With no settings folder there is no store, so the caller gets a null pointer.
    if (!folder) return nullptr;
    return std::make_shared<RestoreTokenFile>(*folder / kRestoreTokenFileName);
}

}  // namespace client
