// Child processes over real programs (sh): pipes both ways, exit statuses,
// and the process group ended with its owner.
#include <gtest/gtest.h>
#include <process/child.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace process {
namespace {

using namespace std::chrono_literals;

TEST(Child, EchoesLinesFromItsInputAndEndsWithItsStatus) {
    Child child({"sh", "-c", "while read line; do echo \"got $line\"; done; exit 3"},
                ChildOptions{.pipe_stdin = true, .pipe_stdout = true});
    ASSERT_TRUE(child.started());
    ASSERT_TRUE(child.write("one\ntwo\n"));
    EXPECT_EQ(child.read_line(10s), "got one");
    EXPECT_EQ(child.read_line(10s), "got two");
    EXPECT_FALSE(child.read_line(50ms));  // nothing more yet
    EXPECT_FALSE(child.output_ended());
    child.close_stdin();
    EXPECT_FALSE(child.read_line(10s));
    EXPECT_TRUE(child.output_ended());
    EXPECT_EQ(child.wait(10s), 3);
}

struct EndCase {
    const char* trap;
    bool interrupt;  // SIGINT, else stop()
    int status;
    const char* name;
};

class ChildEnds : public ::testing::TestWithParam<EndCase> {};

// Whatever way the child ends, the process it started in its group goes too.
TEST_P(ChildEnds, TakesItsGroupAlong) {
    const EndCase& c = GetParam();
    const auto pid_file = std::filesystem::temp_directory_path() / ("child-test-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + c.name);
    std::string script = std::string("sleep 60 & echo $! > ") + pid_file.string() + "; " + c.trap +
                         "; echo ready; while :; do sleep 0.05; done";
    Child child({"sh", "-c", script}, true);
    ASSERT_EQ(child.read_line(10s), "ready");
    std::string grandchild;
    std::ifstream(pid_file) >> grandchild;
    ASSERT_FALSE(grandchild.empty());
    const auto proc = std::filesystem::path("/proc") / grandchild;
    ASSERT_TRUE(std::filesystem::exists(proc));
    if (c.interrupt) {
        EXPECT_EQ(child.interrupt(10s), c.status);
    } else {
        child.stop();
    }
    EXPECT_FALSE(child.started());
    for (int i = 0; i < 200 && std::filesystem::exists(proc); ++i) std::this_thread::sleep_for(10ms);
    // A zombie still waits for its parent (init here) to reap it: gone enough.
    std::string state;
    if (std::filesystem::exists(proc)) {
        std::ifstream status(proc / "status");
        for (std::string line; std::getline(status, line);)
            if (line.starts_with("State:")) state = line;
    }
    EXPECT_TRUE(state.empty() || state.find("Z") != std::string::npos) << state;
    std::filesystem::remove(pid_file);
}

INSTANTIATE_TEST_SUITE_P(Ways, ChildEnds,
                         ::testing::Values(EndCase{"trap 'exit 7' INT", true, 7, "Interrupted"},
                                           EndCase{"trap '' TERM", false, 0, "KilledAfterIgnoringTerm"}),
                         [](const ::testing::TestParamInfo<EndCase>& info) { return info.param.name; });

}  // namespace
}  // namespace process
