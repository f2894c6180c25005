#include "test-support/private_network.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "real-peer-turn/real_peer_turn.h"
#include "test-support/process.h"

namespace test_support {

bool in_private_network(int& rerun_status) {
    if (std::getenv("LUMASPIRE_PRIVATE_NET") != nullptr) return true;
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string filter = std::string(info->test_suite_name()) + "." + info->name();
    char exe[4096];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) {
        rerun_status = -1;
        return false;
    }
    exe[n] = '\0';
    // Root may make the namespaces directly; others need a user namespace.
    // The test becomes the first process of its own PID namespace, so every
    // process it started (browser helpers included) ends when it does.
    std::vector<std::string> argv = {"unshare", geteuid() == 0 ? "-npf" : "-rnpf", "--mount-proc", "sh", "-c",
                                     "ip link set lo up && exec \"$0\" \"$@\"", exe,
                                     "--gtest_filter=" + filter};
    // Real peers take turns with every other test against them.
    RealPeerTurn turn;
    setenv("LUMASPIRE_PRIVATE_NET", "1", 1);
    rerun_status = run_command(argv);
    unsetenv("LUMASPIRE_PRIVATE_NET");
    return false;
}

}  // namespace test_support
