// Writing a file whole: what stands at the path and what the write leaves
// there. What an ordinary user's permissions change is tested with the
// settings file, as the user "nobody".
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <iterator>
#include <set>
#include <vector>

#include "platform/files/disk_file_write.h"
#include "platform/files/testing/scratch_folder.h"

namespace platform::files {
namespace {

namespace fs = std::filesystem;
using testing::ScratchFolder;

std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The folder's names in order, each followed by a space.
std::string names_in(const fs::path& dir) {
    std::set<std::string> sorted;
    for (const auto& entry : fs::directory_iterator(dir)) sorted.insert(entry.path().filename().string());
    std::string names;
    for (const auto& name : sorted) names += name + " ";
    return names;
}

TEST(WriteDiskFile, WhatStandsAtThePathIsWrittenOrRefused) {
    const struct {
        const char* what;
        void (*make)(const ScratchFolder& folder);
        const char* path;
        std::expected<void, WriteFileError> result;
        // Where the bytes must be afterwards, and what else stays in the folder.
        std::vector<const char*> written;
        const char* names;
    } cases[] = {
        {"nothing, in a folder not made yet", [](const ScratchFolder&) {}, "new/file", {}, {"new/file"}, "new "},
        {"a file", [](const ScratchFolder& f) { std::ofstream(f / "file") << "old bytes, longer"; }, "file", {},
         {"file"}, "file "},
        {"a link to a file",
         [](const ScratchFolder& f) {
             std::ofstream(f / "file") << "old";
             fs::create_symlink("file", f / "link");
         },
         "link", {}, {"file"}, "file link "},
        {"a file with a second name",
         [](const ScratchFolder& f) {
             std::ofstream(f / "file") << "old";
             fs::create_hard_link(f / "file", f / "second");
         },
         "file", {}, {"file", "second"}, "file second "},
        // A writer killed before its rename left its file beside the target:
        // the next write removes it once no one has touched it for a minute,
        // and leaves one another writer may be using and every other name.
        {"a file and what writers left beside it",
         [](const ScratchFolder& f) {
             std::ofstream(f / "file") << "old";
             for (const char* name : {"file.aB3xYz.tmp", "file.Q1w2E3.tmp", "file.aB3xYz.tmp.keep", "file.old.tmp",
                                      "file.aB3xY.tmp", "other.aB3xYz.tmp", "file.fresh1.tmp"})
                 std::ofstream(f / name) << "left";
             fs::create_symlink("other.aB3xYz.tmp", f / "file.link01.tmp");
             fs::create_directories(f / "file.fold01.tmp");
             for (const char* name : {"file.aB3xYz.tmp", "file.Q1w2E3.tmp", "file.aB3xYz.tmp.keep", "file.old.tmp",
                                      "file.aB3xY.tmp", "other.aB3xYz.tmp", "file.fold01.tmp"})
                 fs::last_write_time(f / name, fs::file_time_type::clock::now() - std::chrono::minutes(2));
         },
         "file", {}, {"file"},
         "file file.aB3xY.tmp file.aB3xYz.tmp.keep file.fold01.tmp file.fresh1.tmp file.link01.tmp file.old.tmp "
         "other.aB3xYz.tmp "},
        {"a folder", [](const ScratchFolder& f) { fs::create_directories(f / "folder"); }, "folder",
         std::unexpected(WriteFileError::NotAFile), {}, "folder "},
        {"a named pipe without a reader",
         [](const ScratchFolder& f) { ASSERT_EQ(::mkfifo((f / "pipe").c_str(), 0600), 0); }, "pipe",
         std::unexpected(WriteFileError::NotAFile), {}, "pipe "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchFolder folder;
        c.make(folder);
        auto write = std::async(std::launch::async, [&] { return write_disk_file(folder / c.path, "new"); });
        if (write.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            const int reader = ::open((folder / c.path).c_str(), O_RDONLY | O_NONBLOCK);
            ADD_FAILURE() << "still writing after 10 s";
            write.wait();
            if (reader >= 0) ::close(reader);
        }
        EXPECT_EQ(write.get(), c.result);
        for (const char* name : c.written) EXPECT_EQ(read_all(folder / name), "new") << name;
        EXPECT_EQ(names_in(folder.dir()), c.names);
    }
}

TEST(WriteDiskFile, TheNewFileKeepsTheOldOnesPermissions) {
    ScratchFolder folder;
    const auto old_umask = ::umask(022);
    std::ofstream(folder / "file") << "old";
    const auto perms = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read;
    fs::permissions(folder / "file", perms);
    EXPECT_TRUE(write_disk_file(folder / "file", "new"));
    EXPECT_EQ(fs::status(folder / "file").permissions(), perms);
    // A file made anew gets what the process's mask leaves of 666.
    EXPECT_TRUE(write_disk_file(folder / "made", "new"));
    EXPECT_EQ(fs::status(folder / "made").permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
    ::umask(old_umask);
}

}  // namespace
}  // namespace platform::files
