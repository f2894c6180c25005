// Reading a file whole: what is read, and what is refused without waiting.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>

#include "platform/files/disk_file.h"
#include "platform/files/testing/scratch_folder.h"

namespace platform::files {
namespace {

namespace fs = std::filesystem;

constexpr size_t kEnough = 1 << 20;

using testing::ScratchFolder;

TEST(ReadDiskFile, ReadsAFileWholeAndThroughALink) {
    ScratchFolder folder;
    std::string big(100'000, 'x');
    big += "end";
    std::ofstream(folder / "file", std::ios::binary) << big;
    std::ofstream(folder / "empty", std::ios::binary);
    fs::create_symlink(folder / "file", folder / "link");
    EXPECT_EQ(read_disk_file(folder / "file", kEnough), big);
    EXPECT_EQ(read_disk_file(folder / "link", kEnough), big);
    EXPECT_EQ(read_disk_file(folder / "empty", kEnough), "");
}

TEST(ReadDiskFile, ReadsNoMoreThanTheCallerWillHold) {
    ScratchFolder folder;
    const std::string bytes(1000, 'x');
    std::ofstream(folder / "file", std::ios::binary) << bytes;
    EXPECT_EQ(read_disk_file(folder / "file", 1000), bytes);
    EXPECT_EQ(read_disk_file(folder / "file", 999), std::unexpected(ReadFileError::TooLarge));
    // A file that says it is empty is stopped as it is read.
    EXPECT_EQ(read_disk_file("/proc/self/maps", 1), std::unexpected(ReadFileError::TooLarge));
}

TEST(ReadDiskFile, RefusesWhatIsNotAFile) {
    ScratchFolder folder;
    fs::create_directories(folder / "folder");
    ASSERT_EQ(::mkfifo((folder / "pipe").c_str(), 0600), 0);
    fs::create_symlink(folder / "nowhere", folder / "dangling");
    fs::create_symlink("loop", folder / "loop");
    std::ofstream(folder / "plain") << "x";
    const struct {
        fs::path path;
        ReadFileError expected;
    } cases[] = {
        {folder / "missing", ReadFileError::NotFound},
        {folder / "missing-folder" / "file", ReadFileError::NotFound},
        {folder / "plain" / "file", ReadFileError::NotFound},  // a file where a folder should be
        {folder / "dangling", ReadFileError::NotFound},
        {folder / "folder", ReadFileError::NotAFile},
        {folder / "pipe", ReadFileError::NotAFile},
        {"/dev/null", ReadFileError::NotAFile},
        {folder / "loop", ReadFileError::Unreadable},
        // The process's own memory read from its start fails with an I/O error.
        {"/proc/self/mem", ReadFileError::Unreadable},
    };
    for (const auto& c : cases) {
        // A named pipe without a writer must not hold the reader.
        auto read = std::async(std::launch::async, [&] { return read_disk_file(c.path, kEnough); });
        if (read.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            const int writer = ::open(c.path.c_str(), O_WRONLY | O_NONBLOCK);
            if (writer >= 0) ::close(writer);
            ADD_FAILURE() << c.path << ": still waiting after 10 s";
        }
        const auto result = read.get();
        ASSERT_FALSE(result.has_value()) << c.path;
        EXPECT_EQ(result.error(), c.expected) << c.path << ": " << to_string(result.error());
    }
}

}  // namespace
}  // namespace platform::files
