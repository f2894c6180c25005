#pragma once
// A temporary folder, and when asked a home, of a test's own: made in the
// temporary folder and handed to this process, and so to every program it
// starts, through TMPDIR and googletest's TEST_TMPDIR (and HOME) while the
// object lives. The variables are put back as they were (unset ones unset
// again) when it goes, or earlier when `restore` says, and the folders go
// with the object; what a test left in them is what `left_in` lists.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "test-support/changed_variables.h"

namespace test_support {

class ScratchFolders {
public:
    enum class Home {
        // The process keeps its home.
        Kept,
        // A home of the test's own too, with none of the XDG_* folders set:
        // what programs keep in a home lands in it, as for root or for a
        // person logged in without them.
        Scratch,
    };

    explicit ScratchFolders(Home home = Home::Kept);
    ~ScratchFolders();
    ScratchFolders(const ScratchFolders&) = delete;
    ScratchFolders& operator=(const ScratchFolders&) = delete;

    const std::filesystem::path& temp() const { return temp_; }
    // Empty when the home is kept.
    const std::filesystem::path& home() const { return home_; }

    // Puts the variables back now, for a test that hands the folders only to
    // the programs it starts; the folders stay until the object goes.
    void restore();

    // Every path below `folder`, relative to it, in order (links not
    // followed): empty when nothing is there.
    static std::vector<std::string> left_in(const std::filesystem::path& folder);

private:
    std::filesystem::path root_;
    std::filesystem::path temp_;
    std::filesystem::path home_;
    ChangedVariables variables_;
};

}  // namespace test_support
