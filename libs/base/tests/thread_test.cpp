/*
 * Checks spawn_named from inside the started thread: the kernel name is cut to 15 characters, and
 * the stack is at least the size asked for or the default. When the system cannot start the
 * thread, the call throws without running the body. A body owning a move-only value releases it
 * before join returns, and dropping a handle detaches while moving leaves one owner.
 */
#include "base/thread.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <array>
#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <system_error>
#include <thread>

namespace {

struct Seen {
    std::string name;
    std::size_t stack_size = 0;
};

Seen what_the_thread_sees() {
    Seen seen;
    // Sixteen bytes hold the 15-character kernel name plus its terminator.
    std::array<char, 16> name{};
    pthread_getname_np(pthread_self(), name.data(), name.size());
    seen.name = name.data();
    pthread_attr_t attributes;
    pthread_getattr_np(pthread_self(), &attributes);
    pthread_attr_getstacksize(&attributes, &seen.stack_size);
    pthread_attr_destroy(&attributes);
    return seen;
}

TEST(SpawnNamed, ThreadsGetTheirNameAndAtLeastTheirStack) {
    struct Case {
        const char* name;
        std::size_t stack_size;
        const char* kernel_name;
    };
    // 2u << 20 is 2 MiB, 8u << 20 is 8 MiB and 64u << 10 is 64 KiB. The long name keeps its first
    // 15 characters, "a-name-longer-t".
    const Case cases[] = {
        {"media", 2u << 20, "media"},
        {"share", 2u << 20, "share"},
        {"context", 8u << 20, "context"},
        {"tiny", 1, "tiny"},  // raised to the system's minimum
        {"a-name-longer-than-15", 64u << 10, "a-name-longer-t"},
    };
    for (const auto& c : cases) {
        Seen seen;
        auto thread = base::spawn_named(c.name, c.stack_size, [&] { seen = what_the_thread_sees(); });
        thread.join();
        EXPECT_EQ(seen.name, c.kernel_name);
        // At least: glibc may hand a thread a larger cached stack of an
        // ended one, so no upper bound holds.
        EXPECT_GE(seen.stack_size, c.stack_size) << c.name;
    }

    Seen seen;
    base::spawn_named("default", [&] { seen = what_the_thread_sees(); }).join();
    EXPECT_GE(seen.stack_size, base::default_stack_size);
}

TEST(SpawnNamed, AThreadTheSystemCannotStartThrowsAndNeverRunsItsBody) {
    bool ran = false;
    // A 2^60-byte stack is expected to make the start fail with std::system_error.
    EXPECT_THROW(base::spawn_named("huge", std::size_t{1} << 60, [&] { ran = true; }), std::system_error);
    EXPECT_FALSE(ran);
}

TEST(SpawnNamed, ABodyOwnsWhatCanOnlyBeMovedAndReleasesItBeforeTheJoinReturns) {
    // Counts its own destruction, so the test sees when the body let it go.
    struct Owned {
        std::atomic<int>& released;
        int value;
        ~Owned() { ++released; }
    };
    std::atomic<int> released{0};
    int seen = 0;
    auto owned = std::make_unique<Owned>(released, 7);
    auto thread = base::spawn_named("move-only", [&seen, owned = std::move(owned)] { seen = owned->value; });
    thread.join();
    EXPECT_EQ(seen, 7);
    // One destruction by the time join returns means the closure, and with it the owned value, was
    // destroyed on the thread.
    EXPECT_EQ(released, 1);
}

TEST(SpawnNamed, DroppingAHandleDetachesAndMovingKeepsOneOwner) {
    std::atomic<bool> ran{false};
    std::atomic<bool> release{false};
    {
        auto thread = base::spawn_named("detached", [&] {
            while (!release) std::this_thread::yield();
            ran = true;
        });
        EXPECT_TRUE(thread.joinable());
    }  // dropped while running: detached, not ended
    // The detached body reads `release` and `ran` by reference. Waiting for `ran` keeps both alive
    // until the body has written its last one.
    release = true;
    while (!ran) std::this_thread::yield();

    auto first = base::spawn_named("moved", [] {});
    base::Thread second = std::move(first);
    EXPECT_FALSE(first.joinable());
    ASSERT_TRUE(second.joinable());
    second.join();
    EXPECT_FALSE(second.joinable());
}

}  // namespace
