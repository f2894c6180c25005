// Reading a file whole: what is read, and what is refused without waiting.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>

#include "platform/files/disk_file.h"

namespace platform::files {
namespace {

namespace fs = std::filesystem;

class ScratchFolder {
public:
    ScratchFolder() {
        dir_ = fs::temp_directory_path() /
               ("lumaspire-files-test-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
        fs::create_directories(dir_);
    }
    ~ScratchFolder() {
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }
    fs::path operator/(const char* name) const { return dir_ / name; }

private:
    fs::path dir_;
};

TEST(ReadDiskFile, ReadsAFileWholeAndThroughALink) {
    ScratchFolder folder;
    std::string big(100'000, 'x');
    big += "end";
    std::ofstream(folder / "file", std::ios::binary) << big;
    std::ofstream(folder / "empty", std::ios::binary);
    fs::create_symlink(folder / "file", folder / "link");
    EXPECT_EQ(read_disk_file(folder / "file"), big);
    EXPECT_EQ(read_disk_file(folder / "link"), big);
    EXPECT_EQ(read_disk_file(folder / "empty"), "");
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
        auto read = std::async(std::launch::async, [&] { return read_disk_file(c.path); });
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
