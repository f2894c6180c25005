/*
 * Moves the calling thread into a new IPC namespace and sets kernel.shmmax there, capping System V
 * shared memory segments for that thread. The destructor moves the thread back.
 */
#include "platform/dxgi/testing/shm_limit.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "base/invariant.h"

namespace platform::dxgi::testing {

std::expected<std::unique_ptr<ShmLimit>, std::string> ShmLimit::enter(size_t largest_segment_bytes) {
    // This handle must be opened before unshare, because afterwards the path names the new
    // namespace; setns needs it to return.
    const int original = open("/proc/thread-self/ns/ipc", O_RDONLY | O_CLOEXEC);
    if (original < 0) return std::unexpected(std::string("the IPC namespace: ") + std::strerror(errno));
    if (unshare(CLONE_NEWIPC) != 0) {
        const int error = errno;
        close(original);
        return std::unexpected(std::string("unshare: ") + std::strerror(error));
    }
    // The object is built before shmmax is written, so a failed write still returns the thread
    // through the destructor.
    std::unique_ptr<ShmLimit> limit(new ShmLimit(original));
    std::ofstream shmmax("/proc/sys/kernel/shmmax");
    shmmax << largest_segment_bytes << '\n';
    shmmax.close();
    if (!shmmax) return std::unexpected(std::string("kernel.shmmax could not be set"));
    return limit;
}

ShmLimit::~ShmLimit() {
    // Back to where the thread was; the private namespace goes with its last user.
    base::ensure(setns(original_, CLONE_NEWIPC) == 0, "the thread returns to its own IPC namespace");
    close(original_);
}

}  // namespace platform::dxgi::testing
