// A program that makes the libav runtime without asking it for H.264 maps
// no libavcodec; the first ask loads it, and a libavcodec that can't be
// loaded is reported with the loader's reason and leaves nothing mapped.
// Built apart from the layer's other tests, which link libav themselves.
#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <chrono>
#include <filesystem>
#include <fstream>

extern "C" {
#include <libavcodec/version.h>
#include <libavutil/version.h>
}

#include "platform/mf/libav.h"

namespace platform::mf {
namespace {

namespace fs = std::filesystem;

const std::string kLibavcodec = fmt::format("libavcodec.so.{}", LIBAVCODEC_VERSION_MAJOR);
const std::string kLibavutil = fmt::format("libavutil.so.{}", LIBAVUTIL_VERSION_MAJOR);

bool mapped(const std::string& name) {
    void* library = dlopen(name.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (library) dlclose(library);
    return library != nullptr;
}

bool libavcodec_mapped() { return mapped(kLibavcodec); }

TEST(LibavOnFirstUse, TheRuntimeLoadsLibavcodecOnlyWhenAskedForAnEncoder) {
    auto api = libav_api();
    ASSERT_TRUE(api);
    EXPECT_FALSE(libavcodec_mapped());
    auto module = api->load_library_ex_w(u"mfplat.dll", 0);
    ASSERT_TRUE(module.has_value()) << error_message(module.error());
    EXPECT_TRUE(libavcodec_mapped());
}

// Run by the case below in a process whose library path starts with a
// folder holding an empty file named like libavcodec.
TEST(LibavOnFirstUse, DISABLED_WithAnUnloadableLibavcodec) {
    auto api = libav_api();
    ASSERT_TRUE(api);
    for (int ask = 0; ask < 2; ++ask) {
        auto module = api->load_library_ex_w(u"mfplat.dll", 0);
        ASSERT_FALSE(module.has_value());
        EXPECT_THAT(error_message(module.error()),
                    ::testing::AllOf(::testing::HasSubstr("libavcodec can't be loaded ("),
                                     ::testing::HasSubstr(kLibavcodec + ": file too short")));
    }
    EXPECT_FALSE(mapped(kLibavcodec));
    EXPECT_FALSE(mapped(kLibavutil)) << "libavutil stayed loaded";
}

TEST(LibavOnFirstUse, AnUnloadableLibavcodecIsReportedWithTheLoadersReasonAndLeavesNothingLoaded) {
    const fs::path folder =
        fs::temp_directory_path() /
        ("lumaspire-libav-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    fs::create_directories(folder);
    std::ofstream(folder / kLibavcodec).flush();

    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t child = fork();
    if (child == 0) {
        dup2(fds[1], 1);
        dup2(fds[1], 2);
        close(fds[0]);
        close(fds[1]);
        // The loader reads the library path when the program starts.
        setenv("LD_LIBRARY_PATH", folder.c_str(), 1);
        const char* argv[] = {"platform-mf_load_tests", "--gtest_also_run_disabled_tests",
                              "--gtest_filter=LibavOnFirstUse.DISABLED_WithAnUnloadableLibavcodec", nullptr};
        execv("/proc/self/exe", const_cast<char**>(argv));
        _exit(127);
    }
    close(fds[1]);
    std::string output;
    char chunk[4096];
    ssize_t got;
    while ((got = read(fds[0], chunk, sizeof chunk)) > 0) output.append(chunk, static_cast<size_t>(got));
    close(fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    fs::remove_all(folder);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
    EXPECT_THAT(output, ::testing::HasSubstr("[  PASSED  ] 1 test.")) << output;
}

}  // namespace
}  // namespace platform::mf
