#pragma once
// Runs a scenario in a child process inside a network namespace of its own
// with only the loopback interface up, so tests with real peers use fixed
// ports and loopback without meeting anything else, in its turn with every
// other test against real peers. The scenario returns its verdict as text;
// nothing means namespaces are not available here.
#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <optional>
#include <string>

#include "real-peer-turn/real_peer_turn.h"

namespace rtc::testing {

inline bool bring_loopback_up() {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    bool ok = ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
    ok = ok && ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    close(fd);
    return ok;
}

inline std::optional<std::string> run_in_private_network(const std::function<std::string()>& scenario) {
    constexpr int kUnavailable = 77;
    const test_support::RealPeerTurn turn;
    int result[2];
    if (pipe2(result, O_CLOEXEC) != 0) return "pipe failed";
    pid_t child = fork();
    if (child == 0) {
        close(result[0]);
        if (unshare(CLONE_NEWNET) != 0 && unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) _exit(kUnavailable);
        if (!bring_loopback_up()) _exit(kUnavailable);
        std::string verdict = scenario();
        (void)!write(result[1], verdict.data(), verdict.size());
        _exit(0);
    }
    close(result[1]);
    std::string verdict;
    char buffer[4096];
    for (ssize_t n; (n = read(result[0], buffer, sizeof buffer)) > 0;) verdict.append(buffer, static_cast<size_t>(n));
    close(result[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (WIFEXITED(status) && WEXITSTATUS(status) == kUnavailable) return std::nullopt;
    return verdict;
}

}  // namespace rtc::testing
