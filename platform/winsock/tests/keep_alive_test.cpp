/*
 * Checks each setting by reading it back from a real TCP socket with getsockopt, for ordinary,
 * rounded and zero durations. It then checks that an invalid descriptor is refused.
 */
#include "platform/winsock/keep_alive.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace platform::winsock {
namespace {

using std::chrono::milliseconds;

// Gives -1 when getsockopt fails, a value that matches no expected setting.
int option(int socket, int level, int name) {
    int value = -1;
    socklen_t length = sizeof value;
    getsockopt(socket, level, name, &value, &length);
    return value;
}

TEST(KeepAlive, SetsWhatTheSocketReportsBack) {
    struct Case {
        milliseconds time, interval, unanswered;
        int idle_seconds, interval_seconds;
    };
    // In the second case 1500 ms rounds up to 2 s and 1 ms to 1 s. In the third, 0 ms is raised to
    // the one-second floor.
    const Case cases[] = {
        {milliseconds(10000), milliseconds(2000), milliseconds(30000), 10, 2},
        {milliseconds(1500), milliseconds(1), milliseconds(2500), 2, 1},  // whole seconds, rounded up
        {milliseconds(0), milliseconds(0), milliseconds(0), 1, 1},        // at least one second
    };
    for (const auto& c : cases) {
        const int s = socket(AF_INET, SOCK_STREAM, 0);
        ASSERT_GE(s, 0);
        ASSERT_TRUE(set_keepalive_vals(s, {true, c.time, c.interval}).has_value());
        ASSERT_TRUE(set_max_retransmit_time(s, c.unanswered).has_value());
        EXPECT_EQ(option(s, SOL_SOCKET, SO_KEEPALIVE), 1);
        EXPECT_EQ(option(s, IPPROTO_TCP, TCP_KEEPIDLE), c.idle_seconds);
        EXPECT_EQ(option(s, IPPROTO_TCP, TCP_KEEPINTVL), c.interval_seconds);
        EXPECT_EQ(option(s, IPPROTO_TCP, TCP_KEEPCNT), 10);
        // TCP_USER_TIMEOUT reads back in milliseconds, unrounded.
        EXPECT_EQ(option(s, IPPROTO_TCP, TCP_USER_TIMEOUT), static_cast<int>(c.unanswered.count()));
        // Turning off is checked only through SO_KEEPALIVE, because it leaves the other options as
        // they were.
        ASSERT_TRUE(set_keepalive_vals(s, {false, c.time, c.interval}).has_value());
        EXPECT_EQ(option(s, SOL_SOCKET, SO_KEEPALIVE), 0);
        close(s);
    }
    // On descriptor -1 the first setsockopt fails, and its EBADF is what comes back.
    auto refused = set_keepalive_vals(-1, {true, milliseconds(1000), milliseconds(1000)});
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().os_error, EBADF);
    EXPECT_FALSE(set_max_retransmit_time(-1, milliseconds(1000)).has_value());
}

}  // namespace
}  // namespace platform::winsock
