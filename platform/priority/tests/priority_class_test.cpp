#include "platform/priority/priority_class.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace platform::priority {
namespace {

std::vector<int> nice_of_every_thread() {
    std::vector<int> values;
    DIR* tasks = opendir("/proc/self/task");
    while (dirent* entry = readdir(tasks)) {
        if (entry->d_name[0] == '.') continue;
        errno = 0;
        const int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(std::stol(entry->d_name)));
        if (errno == 0) values.push_back(nice);
    }
    closedir(tasks);
    return values;
}

TEST(PriorityClass, AppliesToEveryThreadOfTheProcess) {
    // A second thread that already runs when the class changes.
    std::mutex mutex;
    std::condition_variable wake;
    bool done = false;
    std::thread other([&] {
        std::unique_lock lock(mutex);
        wake.wait(lock, [&] { return done; });
    });

    ASSERT_TRUE(current_process()->set_priority_class(PriorityClass::BelowNormal));
    const auto lowered = nice_of_every_thread();
    EXPECT_GE(lowered.size(), 2u);
    for (int nice : lowered) EXPECT_EQ(nice, 5);

    // Raising it again needs privileges; without them the failure is
    // reported and the values stay lowered.
    auto restored = current_process()->set_priority_class(PriorityClass::Normal);
    if (restored) {
        for (int nice : nice_of_every_thread()) EXPECT_EQ(nice, 0);
    } else {
        EXPECT_TRUE(restored.error().os_error == EACCES || restored.error().os_error == EPERM);
    }

    {
        std::lock_guard lock(mutex);
        done = true;
    }
    wake.notify_all();
    other.join();
}

}  // namespace
}  // namespace platform::priority
