#include "base/time.h"

#include <gtest/gtest.h>

TEST(FileTime, UnixEpochAndHalves) {
    EXPECT_EQ(base::filetime_from_unix(0, 0).ticks, 116444736000000000ULL);
    const auto t = base::filetime_from_unix(1, 250);
    EXPECT_EQ(t.ticks, 116444736000000000ULL + 10'000'000 + 2);
    EXPECT_EQ((uint64_t{t.high()} << 32) | t.low(), t.ticks);
    EXPECT_GT(base::now_filetime().ticks, 133'000'000'000'000'000ULL);  // after 2022
}
