#pragma once
// The screen-cast portal's restore token, kept in a file of the settings
// folder so that the system's dialog asks which screen to share once per
// machine. The token lets this user's programs share the screen without
// asking, so the file is readable by its owner only. Removing the file
// forgets the choice.
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "platform/dxgi/portal.h"

namespace client {

inline constexpr std::string_view kRestoreTokenFileName = "screen-choice-token";

class RestoreTokenFile final : public platform::dxgi::RestoreTokenStore {
public:
    explicit RestoreTokenFile(std::filesystem::path path) : path_(std::move(path)) {}

    // The token held, empty when there is no file or it can't be read.
    std::string load() override;
    // Written as the settings file is (beside it, then renamed over it),
    // owner-only; an empty token removes the file. Failures are logged.
    void save(const std::string& token) override;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// The store beside the settings file, or none when there is no settings
// folder (the dialog then asks every time).
std::shared_ptr<platform::dxgi::RestoreTokenStore> restore_token_store();

}  // namespace client
