#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "support.h"
#include "test-support/scratch_folders.h"

namespace h264::testing_support {
namespace {

namespace fs = std::filesystem;
using test_support::ScratchFolders;

// The streams the encoder tests write for ffprobe go in the temporary folder
// (TMPDIR's when set) and leave nothing there.
TEST(StreamFile, IsWrittenInTheTemporaryFolderAndGoesWithTheStream) {
    ScratchFolders scratch;
    std::string path;
    {
        StreamFile file(temp_path("stream.h264"));
        const std::uint8_t access_unit_delimiter[] = {0, 0, 0, 1, 9, 0xF0};
        file.add(access_unit_delimiter);
        path = file.close();
        EXPECT_EQ(fs::path(path).parent_path(), scratch.temp());
        EXPECT_EQ(fs::file_size(path), sizeof access_unit_delimiter);
    }
    EXPECT_EQ(ScratchFolders::left_in(scratch.temp()), std::vector<std::string>{}) << path << " is left";
}

}  // namespace
}  // namespace h264::testing_support
