#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "support.h"

namespace h264::testing_support {
namespace {

namespace fs = std::filesystem;

// The streams the encoder tests write for ffprobe go in the temporary folder
// (TMPDIR's when set) and leave nothing there.
TEST(StreamFile, IsWrittenInTheTemporaryFolderAndGoesWithTheStream) {
    const fs::path folder = fs::temp_directory_path() / ("stream-file-" + std::to_string(getpid()));
    fs::create_directories(folder);
    const char* before = std::getenv("TMPDIR");
    const std::string kept = before != nullptr ? before : "";
    setenv("TMPDIR", folder.c_str(), 1);
    std::string path;
    {
        StreamFile file(temp_path("stream.h264"));
        const std::uint8_t access_unit_delimiter[] = {0, 0, 0, 1, 9, 0xF0};
        file.add(access_unit_delimiter);
        path = file.close();
        EXPECT_EQ(fs::path(path).parent_path(), folder);
        EXPECT_EQ(fs::file_size(path), sizeof access_unit_delimiter);
    }
    if (before != nullptr) {
        setenv("TMPDIR", kept.c_str(), 1);
    } else {
        unsetenv("TMPDIR");
    }
    EXPECT_TRUE(fs::is_empty(folder)) << path << " is left";
    fs::remove_all(folder);
}

}  // namespace
}  // namespace h264::testing_support
