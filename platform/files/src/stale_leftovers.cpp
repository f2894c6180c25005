#include "stale_leftovers.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <string_view>
#include <system_error>

namespace platform::files {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kSuffix = ".tmp";
constexpr size_t kUniquePart = 6;  // the letters and digits mkostemps fills in
constexpr auto kStaleAfter = std::chrono::minutes(1);

bool untouched_for_a_while(const struct stat& status) {
    const auto modified = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(status.st_mtim.tv_sec) + std::chrono::nanoseconds(status.st_mtim.tv_nsec)));
    return std::chrono::system_clock::now() - modified > kStaleAfter;
}

bool is_made_beside(const fs::path& target, const std::string& name) {
    const std::string prefix = target.filename().string() + ".";
    if (name.size() != prefix.size() + kUniquePart + kSuffix.size()) return false;
    if (!name.starts_with(prefix) || !name.ends_with(kSuffix)) return false;
    const std::string_view unique = std::string_view(name).substr(prefix.size(), kUniquePart);
    return std::ranges::all_of(unique, [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
}

}  // namespace

void remove_stale_leftovers(const fs::path& target) {
    const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
    std::error_code error;
    for (fs::directory_iterator entries(folder, error), end; !error && entries != end; entries.increment(error)) {
        const fs::path& path = entries->path();
        if (!is_made_beside(target, path.filename().string())) continue;
        struct stat status {};
        if (::lstat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) continue;
        if (untouched_for_a_while(status)) (void)::unlink(path.c_str());
    }
}

}  // namespace platform::files
