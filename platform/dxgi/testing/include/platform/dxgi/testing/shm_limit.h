#pragma once
// A limit on shared-memory segments, as an administrator sets it with
// kernel.shmmax, without touching the machine's own: the calling thread
// moves into a private IPC namespace with the limit, and back when the
// object goes. An X server started meanwhile (Xvfb::start) lives in the same
// namespace, so the segments the test's grabs share with it obey the limit.
#include <cstddef>
#include <expected>
#include <memory>
#include <string>

namespace platform::dxgi::testing {

class ShmLimit {
public:
    // Fails (with the reason) where no IPC namespace can be made: it takes
    // CAP_SYS_ADMIN.
    static std::expected<std::unique_ptr<ShmLimit>, std::string> enter(size_t largest_segment_bytes);
    ~ShmLimit();
    ShmLimit(const ShmLimit&) = delete;
    ShmLimit& operator=(const ShmLimit&) = delete;

private:
    explicit ShmLimit(int original) : original_(original) {}
    int original_;
};

}  // namespace platform::dxgi::testing
