// A write to a pipe nobody reads any more, after the programs' start.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>

#include "platform/signals/broken_pipe.h"

namespace platform::signals {
namespace {

TEST(BrokenPipe, AWriteToAPipeWithoutReaderFailsInsteadOfEndingTheProcess) {
    EXPECT_EXIT(
        {
            signal(SIGPIPE, SIG_DFL);  // as a program starts, whatever this test process did before
            ignore_broken_pipes();
            int fds[2];
            if (pipe(fds) != 0) _exit(2);
            close(fds[0]);
            const bool failed = write(fds[1], "x", 1) < 0 && errno == EPIPE;
            _exit(failed ? 0 : 3);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace platform::signals
