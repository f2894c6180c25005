#include "stale_leftovers.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <string_view>
#include <system_error>

#include "descriptor.h"

namespace platform::files {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kMarker = ".lumaspire-write-";
constexpr std::string_view kUniquePart = "XXXXXX";  // the letters and digits mkostemp fills in
constexpr auto kStaleAfter = std::chrono::minutes(1);

// Built by appending: g++ 12 reads the prepend of `"." + name` as an
// overlapping copy (-Wrestrict) in a Release build.
std::string prefix_of(const fs::path& target) {
    std::string prefix = ".";
    prefix += target.filename().string();
    prefix += kMarker;
    return prefix;
}

bool untouched_for_a_while(const struct stat& status) {
    const auto modified = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(status.st_mtim.tv_sec) + std::chrono::nanoseconds(status.st_mtim.tv_nsec)));
    return std::chrono::system_clock::now() - modified > kStaleAfter;
}

bool is_made_beside(const fs::path& target, const std::string& name) {
    const std::string prefix = prefix_of(target);
    if (name.size() != prefix.size() + kUniquePart.size() || !name.starts_with(prefix)) return false;
    const std::string_view unique = std::string_view(name).substr(prefix.size());
    return std::ranges::all_of(unique, [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
}

}  // namespace

std::string beside_template(const fs::path& target) {
    return (target.parent_path() / (prefix_of(target) + std::string(kUniquePart))).string();
}

void remove_stale_leftovers(const fs::path& target) {
    const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
    std::error_code error;
    for (fs::directory_iterator entries(folder, error), end; !error && entries != end; entries.increment(error)) {
        const fs::path& path = entries->path();
        if (!is_made_beside(target, path.filename().string())) continue;
        // Opened only to try its lock: never through a link, never waiting
        // on a pipe.
        const Descriptor file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        struct stat status {};
        if (file.get() < 0 || ::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode)) continue;
        if (!untouched_for_a_while(status)) continue;
        // Locked: its writer is alive, only held up (a stopped job, a slow disk).
        if (::flock(file.get(), LOCK_EX | LOCK_NB) != 0) continue;
        (void)::unlink(path.c_str());
    }
}

}  // namespace platform::files
