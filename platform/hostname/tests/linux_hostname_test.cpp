#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "platform/hostname/hostname.h"

namespace platform::hostname {
namespace {

// Sets the host name in a private UTS namespace of a child process and
// answers what the reader gives there: "ok:<name>", "error:<text>", or
// "skip" when this user may not make the namespace.
std::string read_with_kernel_name(const std::string& kernel_name) {
    int fds[2];
    if (::pipe(fds) != 0) return "pipe failed";
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(fds[0]);
        std::string answer;
        if (::unshare(CLONE_NEWUTS) != 0 || ::sethostname(kernel_name.data(), kernel_name.size()) != 0) {
            answer = "skip";
        } else if (auto name = system_computer_name()->get_computer_name_ex(ComputerNameFormat::PhysicalDnsHostname)) {
            answer = "ok:" + *name;
        } else {
            answer = "error:" + error_message(name.error());
        }
        const bool written = ::write(fds[1], answer.data(), answer.size()) == static_cast<ssize_t>(answer.size());
        ::_exit(written ? 0 : 1);
    }
    ::close(fds[1]);
    std::string answer;
    char buffer[512];
    ssize_t got;
    while ((got = ::read(fds[0], buffer, sizeof buffer)) > 0) answer.append(buffer, static_cast<size_t>(got));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return answer;
}

TEST(LinuxComputerName, GivesTheKernelNameUpToTheDomainAsBytes) {
    struct Case {
        std::string kernel_name;
        std::string expected;
    };
    const Case cases[] = {
        {"room-pc", "ok:room-pc"},
        {"desk.example.org", "ok:desk"},
        {"caf\xC3\xA9", "ok:caf\xC3\xA9"},
        {"bad\xFF" "name", "ok:bad\xFF" "name"},  // bytes unchanged: the caller makes the text
        {std::string(64, 'n'), "ok:" + std::string(64, 'n')},
    };
    for (const auto& c : cases) {
        const std::string answer = read_with_kernel_name(c.kernel_name);
        if (answer == "skip") GTEST_SKIP() << "no private UTS namespace for this user";
        EXPECT_EQ(answer, c.expected);
    }
}

}  // namespace
}  // namespace platform::hostname
