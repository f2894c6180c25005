/*
 * Each ScratchFolder makes its folder when built and removes everything inside when destroyed;
 * tests form paths in it through dir() or the / operator.
 */
#pragma once
// A fresh folder under the system's temporary folder, removed with its owner.
#include <chrono>
#include <filesystem>
#include <string>
#include <system_error>

namespace platform::files::testing {

class ScratchFolder {
public:
    ScratchFolder() {
        // The steady clock's tick count keeps names apart between folders made one after another.
        dir_ = std::filesystem::temp_directory_path() /
               ("lumaspire-files-test-" +
                std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
        std::filesystem::create_directories(dir_);
    }
    ~ScratchFolder() {
        // Errors go into ignored, so the destructor never throws, even when a test left something
        // unremovable.
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    const std::filesystem::path& dir() const { return dir_; }
    std::filesystem::path operator/(const char* name) const { return dir_ / name; }

private:
    std::filesystem::path dir_;
};

}  // namespace platform::files::testing
