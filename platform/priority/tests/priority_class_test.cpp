#include <dirent.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/mmcss/mmcss.h"
#include "platform/priority/priority_class.h"

namespace platform::priority {
namespace {

constexpr const char* kExpectedPolicy = "LUMASPIRE_EXPECTED_LOW_POLICY";

struct ThreadState {
    int policy = -1;
    int nice = 0;
};

std::map<pid_t, ThreadState> every_thread() {
    std::map<pid_t, ThreadState> threads;
    DIR* tasks = opendir("/proc/self/task");
    while (dirent* entry = readdir(tasks)) {
        if (entry->d_name[0] == '.') continue;
        const pid_t tid = static_cast<pid_t>(std::stol(entry->d_name));
        errno = 0;
        const int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
        const int policy = sched_getscheduler(tid);
        if (errno == 0 && policy >= 0) threads[tid] = {policy, nice};
    }
    closedir(tasks);
    return threads;
}

int policy_named(const std::string& name) { return name == "idle" ? SCHED_IDLE : SCHED_BATCH; }

// The calling thread's nice value. A test run may itself be niced (a CI
// runner that lowers its jobs): lowering and restoring must leave the value
// the process started with, whatever it is.
int own_nice() { return getpriority(PRIO_PROCESS, 0); }

// Runs in a child process as an ordinary user (see the test below): lowers
// and restores twice, with one thread running from the start and one started
// while lowered, and checks every thread each time.
TEST(PriorityClassAsUser, DISABLED_LowersAndRestoresEveryThread) {
    const char* expected_name = std::getenv(kExpectedPolicy);
    ASSERT_NE(expected_name, nullptr);
    const int lowered = policy_named(expected_name);
    EXPECT_NE(geteuid(), 0u);
    const int start_nice = own_nice();

    std::atomic<bool> done{false};
    std::thread early([&] {
        while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    std::thread lingering;  // the first round's late thread, joined at the end
    auto process = current_process();
    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(process->set_priority_class(PriorityClass::BelowNormal).has_value());
        auto threads = every_thread();
        EXPECT_GE(threads.size(), 2u);
        for (const auto& [tid, state] : threads) {
            EXPECT_EQ(state.policy, lowered) << "thread " << tid;
            EXPECT_EQ(state.nice, start_nice) << "thread " << tid;
        }

        int late_policy = -1;
        std::atomic<bool> late_seen{false};
        std::thread late([&, lingers = round == 0] {
            late_policy = sched_getscheduler(0);
            late_seen = true;
            while (!done && lingers) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        });
        while (!late_seen) std::this_thread::yield();
        EXPECT_EQ(late_policy, lowered);  // inherited from its starter

        auto restored = process->set_priority_class(PriorityClass::Normal);
        ASSERT_TRUE(restored.has_value()) << base::to_string(restored.error());
        threads = every_thread();
        EXPECT_GE(threads.size(), round == 0 ? 3u : 2u);
        for (const auto& [tid, state] : threads) {
            EXPECT_EQ(state.policy, SCHED_OTHER) << "thread " << tid;
            EXPECT_EQ(state.nice, start_nice) << "thread " << tid;
        }
        if (round == 1) late.join();
        else lingering = std::move(late);  // runs on until `done`, restored with the rest
    }
    done = true;
    early.join();
    lingering.join();
}

// A thread that registers for "Audio" with the multimedia scheduling and
// runs until `done`.
struct MultimediaThread {
    std::atomic<pid_t> tid{0};
    int policy_before = -1;
    std::thread thread;

    void start(const std::atomic<bool>& done) {
        thread = std::thread([this, &done] {
            policy_before = sched_getscheduler(0);
            std::uint32_t task_index = 0;
            if (mmcss::system_scheduler()->av_set_mm_thread_characteristics(u"Audio", task_index).has_value()) {
                tid = static_cast<pid_t>(gettid());
            } else {
                tid = -1;
            }
            while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        });
        while (tid == 0) std::this_thread::yield();
    }
};

// Runs in a child process as an ordinary user: a thread registered before
// the lowering and one started (lowered) and registered after it both keep
// SCHED_OTHER while every other thread is lowered, twice over.
TEST(PriorityClassAsUser, DISABLED_RegisteredThreadsKeepTheNormalPolicy) {
    const char* expected_name = std::getenv(kExpectedPolicy);
    ASSERT_NE(expected_name, nullptr);
    const int lowered = policy_named(expected_name);
    EXPECT_NE(geteuid(), 0u);

    std::atomic<bool> done{false};
    std::atomic<bool> plain_ready{false};
    std::thread plain([&] {
        plain_ready = true;
        while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    while (!plain_ready) std::this_thread::yield();
    MultimediaThread early, late;
    early.start(done);
    ASSERT_GT(early.tid.load(), 0);

    auto process = current_process();
    ASSERT_TRUE(process->set_priority_class(PriorityClass::BelowNormal).has_value());
    late.start(done);
    ASSERT_GT(late.tid.load(), 0);
    EXPECT_EQ(late.policy_before, lowered);  // inherited from its starter before it registered

    for (int round = 0; round < 2; ++round) {
        if (round == 1) {
            ASSERT_TRUE(process->set_priority_class(PriorityClass::BelowNormal).has_value());
        }
        const std::set<pid_t> registered{early.tid.load(), late.tid.load()};
        const auto threads = every_thread();
        EXPECT_GE(threads.size(), 4u);
        for (const auto& [tid, state] : threads) {
            EXPECT_EQ(state.policy, registered.contains(tid) ? SCHED_OTHER : lowered)
                << "round " << round << ", thread " << tid << (registered.contains(tid) ? " (registered)" : "");
        }
        ASSERT_TRUE(process->set_priority_class(PriorityClass::Normal).has_value());
        for (const auto& [tid, state] : every_thread()) EXPECT_EQ(state.policy, SCHED_OTHER) << "thread " << tid;
    }
    done = true;
    plain.join();
    early.thread.join();
    late.thread.join();
}

struct ChildResult {
    int status = -1;
    std::string output;
};

// This test program's case above, as the user "nobody" when we are root
// (else as ourselves), with the given nice limit.
ChildResult run_as_ordinary_user(rlim_t nice_limit, const char* expected_policy) {
    int fds[2];
    if (pipe(fds) != 0) return {};
    const pid_t child = fork();
    if (child == 0) {
        dup2(fds[1], 1);
        dup2(fds[1], 2);
        close(fds[0]);
        close(fds[1]);
        const rlimit limit{nice_limit, nice_limit};
        if (setrlimit(RLIMIT_NICE, &limit) != 0) _exit(77);
        if (geteuid() == 0) {
            const passwd* nobody = getpwnam("nobody");
            if (!nobody || setgroups(0, nullptr) != 0 || setgid(nobody->pw_gid) != 0 || setuid(nobody->pw_uid) != 0) {
                _exit(78);
            }
        }
        setenv(kExpectedPolicy, expected_policy, 1);
        const char* argv[] = {"priority_class_test", "--gtest_also_run_disabled_tests",
                              "--gtest_filter=PriorityClassAsUser.*", nullptr};
        execv("/proc/self/exe", const_cast<char**>(argv));
        _exit(79);
    }
    close(fds[1]);
    ChildResult result;
    char buffer[4096];
    ssize_t got;
    while ((got = read(fds[0], buffer, sizeof buffer)) > 0) result.output.append(buffer, static_cast<size_t>(got));
    close(fds[0]);
    waitpid(child, &result.status, 0);
    return result;
}

// Leaving SCHED_IDLE counts as going from nice 20 back to the thread's own
// nice value, so the nice limits below are measured from the nice value the
// test run started with.
struct LimitCase {
    const char* name;
    int room_from_start;  // the nice limit is 20 - start nice + this (at least 0)
    const char* expected_policy;
};

rlim_t nice_limit_for(const LimitCase& c, int start_nice) {
    return static_cast<rlim_t>(std::max(0, 20 - start_nice + c.room_from_start));
}

class PriorityClass : public testing::TestWithParam<LimitCase> {};

TEST_P(PriorityClass, AnOrdinaryUserLowersAndRestores) {
    const LimitCase& c = GetParam();
    if (const int policy = sched_getscheduler(0); policy != SCHED_OTHER) {
        GTEST_SKIP() << "this test run started at scheduling policy "
                     << (policy == SCHED_BATCH ? "SCHED_BATCH" : policy == SCHED_IDLE ? "SCHED_IDLE" : "real-time")
                     << ", not SCHED_OTHER: there is nothing to lower from";
    }
    const int start_nice = own_nice();
    const rlim_t nice_limit = nice_limit_for(c, start_nice);
    const ChildResult result = run_as_ordinary_user(nice_limit, c.expected_policy);
    if (WIFEXITED(result.status) && WEXITSTATUS(result.status) == 77) {
        GTEST_SKIP() << "this machine won't give a nice limit of " << nice_limit << " (started at nice "
                     << start_nice << ")";
    }
    EXPECT_TRUE(WIFEXITED(result.status) && WEXITSTATUS(result.status) == 0)
        << "nice limit " << nice_limit << ", started at nice " << start_nice << ":\n" << result.output;
    EXPECT_NE(result.output.find("[  PASSED  ] 2 tests"), std::string::npos) << result.output;
}

// Without room in the nice limit to come back to the nice value it started
// with, the process only goes down to SCHED_BATCH, which needs nothing to
// leave; with that room it goes all the way down to SCHED_IDLE.
INSTANTIATE_TEST_SUITE_P(NiceLimits, PriorityClass,
                         testing::Values(LimitCase{"no_room", -20, "batch"}, LimitCase{"one_short", -1, "batch"},
                                         LimitCase{"room_to_come_back", 0, "idle"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace platform::priority
