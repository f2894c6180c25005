#include <gtest/gtest.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "platform/mmcss/mmcss.h"

namespace platform::mmcss {
namespace {

struct Scheduling {
    int policy = -1;
    int nice = 0;
    friend bool operator==(const Scheduling&, const Scheduling&) = default;
};

Scheduling this_thread_scheduling() {
    // On Linux, getpriority with PRIO_PROCESS and a thread id reads that one thread's nice value.
    return {::sched_getscheduler(0), ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()))};
}

std::size_t registrations_of(std::uint64_t thread_id) {
    std::size_t count = 0;
    // A count rather than a yes/no check, so that a duplicate registration shows up as 2.
    for (const auto& r : registered_threads()) count += r.thread_id == thread_id;
    return count;
}

TEST(MultimediaStandIn, RecordsEachThreadAndChangesNothingAboutIt) {
    // release keeps both threads alive through the checks, because a registration ends with its
    // thread. ready counts the threads that have registered.
    std::atomic<bool> release{false};
    std::atomic<int> ready{0};
    struct Seen {
        std::uint64_t thread_id = 0;
        Scheduling before, after;
        // The handle starts out as a failure, so a thread that never stores one fails the
        // has_value check.
        WinResult<TaskHandle> handle = fail(hresult::kFail);
        std::uint32_t task_index = 0;
    };
    Seen seen[2];
    auto body = [&](Seen& s) {
        s.thread_id = static_cast<std::uint64_t>(::gettid());
        s.before = this_thread_scheduling();
        s.handle = system_scheduler()->av_set_mm_thread_characteristics(u"Audio", s.task_index);
        s.after = this_thread_scheduling();
        ++ready;
        while (!release) std::this_thread::yield();
    };
    std::thread media(body, std::ref(seen[0]));
    std::thread capture(body, std::ref(seen[1]));
    while (ready < 2) std::this_thread::yield();

    for (const Seen& s : seen) {
        ASSERT_TRUE(s.handle.has_value());
        EXPECT_NE(s.task_index, 0u);
        EXPECT_EQ(s.before, s.after);
        EXPECT_EQ(registrations_of(s.thread_id), 1u);
    }
    EXPECT_NE(*seen[0].handle, *seen[1].handle);
    for (const auto& r : registered_threads()) EXPECT_EQ(r.task_name, u"Audio");

    release = true;
    media.join();
    capture.join();
    // A registration ends with its thread.
    EXPECT_EQ(registrations_of(seen[0].thread_id), 0u);
    EXPECT_EQ(registrations_of(seen[1].thread_id), 0u);

    std::uint32_t index = 0;
    // An empty task name is refused with no registration.
    EXPECT_FALSE(system_scheduler()->av_set_mm_thread_characteristics(u"", index).has_value());
}

// A thread of a lowered process (here one that lowered itself) comes back
// to the normal policy when it registers.
TEST(MultimediaStandIn, RaisesALoweredThreadThatRegisters) {
    Scheduling before, after;
    std::thread lowered([&] {
        const sched_param param{};
        // A failing ASSERT inside the thread only returns from the lambda, which leaves before and
        // after at their defaults.
        ASSERT_EQ(::sched_setscheduler(0, SCHED_BATCH, &param), 0);
        before = this_thread_scheduling();
        std::uint32_t task_index = 0;
        ASSERT_TRUE(system_scheduler()->av_set_mm_thread_characteristics(u"Audio", task_index).has_value());
        after = this_thread_scheduling();
    });
    lowered.join();
    EXPECT_EQ(before.policy, SCHED_BATCH);
    EXPECT_EQ(after, (Scheduling{SCHED_OTHER, before.nice}));
}

}  // namespace
}  // namespace platform::mmcss
