/*
 * Starts real threads through create_thread and checks, from inside them, the name the kernel kept
 * and the stack size glibc reports. It checks whether a handle counts as the calling thread, for
 * both a joined and a detached thread. It also checks that a stack too large for the address space
 * fails without running the routine.
 */
#include <gtest/gtest.h>
#include <pthread.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

#include "platform/threads/threads.h"

namespace platform::threads {
namespace {

// A thread's view of itself, as the kernel and glibc report it.
struct Seen {
    std::string description;  // what the thread names itself
    // What the kernel reports back: at most 15 bytes.
    std::string name;
    // The running thread's stack size as its own attributes report it, which may exceed the
    // request.
    std::size_t stack_size = 0;
};

void describe_and_look(void* parameter) {
    auto& seen = *static_cast<Seen*>(parameter);
    set_thread_description(seen.description);
    std::array<char, 16> name{};
    // Sixteen bytes hold the longest name the kernel keeps plus its terminator.
    pthread_getname_np(pthread_self(), name.data(), name.size());
    seen.name = name.data();
    pthread_attr_t attributes;
    pthread_getattr_np(pthread_self(), &attributes);
    pthread_attr_getstacksize(&attributes, &seen.stack_size);
    pthread_attr_destroy(&attributes);
}

TEST(LinuxThreads, AThreadGetsAtLeastItsStackAndTheFirst15BytesOfItsDescription) {
    struct Case {
        std::size_t stack_size;
        const char* description;
        const char* kernel_name;
    };
    // The last description is 21 bytes, so only its first 15 survive.
    const Case cases[] = {
        {std::size_t{64} << 10, "media", "media"},
        {std::size_t{2} << 20, "share", "share"},
        {std::size_t{8} << 20, "a-name-longer-than-15", "a-name-longer-t"},
    };
    for (const auto& c : cases) {
        // Only the description is set here; the thread fills in the rest, and joining before the
        // checks makes those writes visible to this thread.
        Seen seen{c.description};
        auto thread = create_thread(c.stack_size, describe_and_look, &seen);
        ASSERT_TRUE(thread) << thread.error().message();
        wait_and_close(*thread);
        EXPECT_EQ(seen.name, c.kernel_name);
        EXPECT_GE(seen.stack_size, c.stack_size) << c.description;
    }
}

// Waits for its own handle, then says whether it is the current thread's.
struct SelfCheck {
    std::atomic<std::uintptr_t> handle{0};
    std::atomic<int> answer{-1};
};

void check_self(void* parameter) {
    auto& check = *static_cast<SelfCheck*>(parameter);
    while (check.handle == 0) std::this_thread::yield();
    // Reached only once the creator has stored the handle, which exists only after create_thread
    // has returned.
    check.answer = is_current_thread(ThreadHandle{check.handle}) ? 1 : 0;
}

TEST(LinuxThreads, AHandleIsTheCurrentThreadOnlyOnThatThreadAndAClosedOneRunsOn) {
    SelfCheck joined;
    auto first = create_thread(std::size_t{64} << 10, check_self, &joined);
    ASSERT_TRUE(first);
    // On the creating thread, the new thread's handle is not the current thread.
    EXPECT_FALSE(is_current_thread(*first));
    joined.handle = first->value;
    wait_and_close(*first);
    EXPECT_EQ(joined.answer, 1);

    SelfCheck detached;
    auto second = create_thread(std::size_t{64} << 10, check_self, &detached);
    ASSERT_TRUE(second);
    detached.handle = second->value;
    // A detached thread cannot be joined, so the loop below waits for its single write before
    // `detached` goes out of scope.
    close_handle(*second);
    while (detached.answer == -1) std::this_thread::yield();
    EXPECT_EQ(detached.answer, 1);
}

void never_runs(void* parameter) { *static_cast<bool*>(parameter) = true; }

TEST(LinuxThreads, AStackNoAddressSpaceHoldsGivesTheSystemsErrorAndNoThread) {
    bool ran = false;
    // 2^60 bytes exceeds any address space; the test accepts any of three system errors.
    auto thread = create_thread(std::size_t{1} << 60, never_runs, &ran);
    ASSERT_FALSE(thread);
    EXPECT_TRUE(thread.error() == std::errc::resource_unavailable_try_again ||
                thread.error() == std::errc::not_enough_memory || thread.error() == std::errc::invalid_argument)
        << thread.error().message();
    // The routine would have set `ran`, so false shows that it never started.
    EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace platform::threads
