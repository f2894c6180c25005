/*
 * Makes a uniquely named root in the system temporary folder with a tmp folder, and for
 * Home::Scratch a home folder. It points TMPDIR, TEST_TMPDIR and optionally HOME at them through a
 * ChangedVariables, which also unsets the XDG_* folders. The destructor puts the variables back
 * before removing the whole root.
 */
#include "test-support/scratch_folders.h"

#include <stdlib.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace test_support {

ScratchFolders::ScratchFolders(Home home) {
    // Short names: sockets made in the folder (Chromium's, in a folder of
    // its own there) must fit a socket address.
    std::string pattern = (std::filesystem::temp_directory_path() / "scratch-XXXXXX").string();
    // mkdtemp fills in the XXXXXX in place and creates the folder, so pattern becomes the root's
    // path.
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::system_error(errno, std::generic_category(), "no scratch folder in " + pattern);
    }
    root_ = pattern;
    temp_ = root_ / "tmp";
    std::filesystem::create_directory(temp_);
    variables_.change("TMPDIR", temp_.string());
    // googletest's own temporary folder follows TEST_TMPDIR before TMPDIR.
    variables_.change("TEST_TMPDIR", temp_.string());
    if (home == Home::Scratch) {
        home_ = root_ / "home";
        std::filesystem::create_directory(home_);
        variables_.change("HOME", home_.string());
        for (const char* name : {"XDG_RUNTIME_DIR", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME",
                                 "XDG_STATE_HOME"}) {
            variables_.change(name, std::nullopt);
        }
    }
}

ScratchFolders::~ScratchFolders() {
    restore();
    // Removal errors are ignored so the destructor never throws.
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
}

void ScratchFolders::restore() { variables_.restore(); }

std::vector<std::string> ScratchFolders::left_in(const std::filesystem::path& folder) {
    std::vector<std::string> left;
    std::error_code error;
    // An unreadable folder, or an error midway, ends the listing with what was gathered; the sort
    // then gives a stable order.
    for (auto it = std::filesystem::recursive_directory_iterator(folder, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        left.push_back(it->path().lexically_relative(folder).string());
    }
    std::sort(left.begin(), left.end());
    return left;
}

}  // namespace test_support
