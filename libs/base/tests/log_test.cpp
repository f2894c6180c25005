/*
 * Checks the log line format: a right-aligned seconds stamp with two decimals that widens past its
 * field. It also checks that seconds before the log's start clamp to zero, and that lines from two
 * threads never interleave.
 */
#include "base/log.h"

#include <gtest/gtest.h>

#include <thread>

using base::format_log_line;

TEST(LogLine, StampIsRightAlignedWithTwoDecimalsAndWidensWhenNeeded) {
    struct Case {
        double secs;
        const char* message;
        const char* expected;
    };
    // 1234.50 fills the seven-wide stamp field exactly, while 12345.68 needs eight characters and
    // is not cut.
    const Case cases[] = {
        {0.0, "hello", "[   0.00s] hello\n"},
        {12.345, "x", "[  12.35s] x\n"},
        {1234.5, "x", "[1234.50s] x\n"},
        {12345.678, "x", "[12345.68s] x\n"},
        {1.0, "two\nlines", "[   1.00s] two\nlines\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(format_log_line(c.secs, c.message), c.expected) << c.secs;
}

TEST(LogLine, SecondsAreZeroBeforeTheStart) {
    const auto later = base::now();
    EXPECT_GE(base::log_seconds(later), 0.0);
    EXPECT_EQ(base::log_seconds(later - std::chrono::hours(1)), 0.0);
}

TEST(LogLine, ThreadsWriteWholeLines) {
    testing::internal::CaptureStderr();
    std::thread a([] { for (int i = 0; i < 200; ++i) base::log_line("aaaaaaaaaaaaaaaaaaaaaaaa"); });
    std::thread b([] { for (int i = 0; i < 200; ++i) base::log_line("bbbbbbbbbbbbbbbbbbbbbbbb"); });
    a.join();
    b.join();
    const std::string out = testing::internal::GetCapturedStderr();
    size_t lines = 0, pos = 0;
    while (pos < out.size()) {
        const size_t end = out.find('\n', pos);
        ASSERT_NE(end, std::string::npos);
        const std::string line = out.substr(pos, end - pos);
        // The 11 is the width of "[   0.00s] ": a bracket, a seven-wide stamp, "s", a bracket and
        // a space; this holds while the stamp stays under 10000 seconds. The 24 is the message
        // length.
        ASSERT_EQ(line.size(), 11 + 24) << line;
        const std::string body = line.substr(11);
        EXPECT_TRUE(body == std::string(24, 'a') || body == std::string(24, 'b')) << line;
        ++lines;
        pos = end + 1;
    }
    EXPECT_EQ(lines, 400u);
}
