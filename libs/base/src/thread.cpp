/*
 * Holds the platform's thread handle inside Thread and starts each thread through a heap-allocated
 * Start record that the new thread takes over. spawn_named rounds the stack size up and creates
 * the thread on thread_entry, which names the thread and runs the body under run_guarded. A Thread
 * is joinable exactly while it holds a Native; join and detach both release it.
 */
#include "base/thread.h"

#include <algorithm>
#include <system_error>

#include "base/invariant.h"
#include "platform/threads/threads.h"

namespace base {

struct Thread::Native {
    platform::threads::ThreadHandle handle;
};

namespace {

struct Start {
    std::string name;
    ThreadBody body;
};

void thread_entry(void* argument) {
    // Takes ownership of the record that spawn_named released, so the record is freed when the
    // entry returns.
    std::unique_ptr<Start> start(static_cast<Start*>(argument));
    set_thread_name(start->name);
    run_guarded(std::move(start->body));
}

// Stacks come in whole steps of 64 KiB, at least one: above every system's
// minimum, and a whole number of pages and of Windows' allocation unit.
constexpr std::size_t kStackStep = 64 * 1024;

std::size_t usable_stack_size(std::size_t requested) {
    const std::size_t size = std::max(requested, kStackStep);
    // Rounds up to whole steps: 0 gives 65536, and 100000 gives 131072.
    return (size + kStackStep - 1) / kStackStep * kStackStep;
}

}  // namespace

void run_guarded(ThreadBody body) {
    try {
        body();
    } catch (const BrokenInvariant&) {
        // Already written to standard error; the thread just ends.
    }
}

void set_thread_name(const std::string& name) {
    platform::threads::set_thread_description(name);
}

Thread::Thread() = default;
Thread::Thread(std::unique_ptr<Native> native) : native_(std::move(native)) {}
Thread::Thread(Thread&& other) noexcept = default;

Thread& Thread::operator=(Thread&& other) noexcept {
    if (this != &other) {
        // The thread already held is detached before the other's is taken, as the destructor does.
        if (joinable()) detach();
        native_ = std::move(other.native_);
    }
    return *this;
}

Thread::~Thread() {
    if (joinable()) detach();
}

bool Thread::joinable() const { return native_ != nullptr; }

void Thread::join() {
    ensure(joinable(), "join of a thread that is not joinable");
    ensure(!platform::threads::is_current_thread(native_->handle), "a thread joins itself");
    platform::threads::wait_and_close(native_->handle);
    native_.reset();
}

void Thread::detach() {
    ensure(joinable(), "detach of a thread that is not joinable");
    platform::threads::close_handle(native_->handle);
    native_.reset();
}

Thread spawn_named(std::string name, std::size_t stack_size, ThreadBody body) {
    auto start = std::make_unique<Start>(Start{std::move(name), std::move(body)});
    auto native = std::make_unique<Thread::Native>();
    auto handle = platform::threads::create_thread(usable_stack_size(stack_size), thread_entry, start.get());
    // On failure, start still owns the record, so the name and the body are freed as the exception
    // leaves.
    if (!handle) throw std::system_error(handle.error(), "CreateThread");
    start.release();  // the thread owns it now
    native->handle = *handle;
    return Thread(std::move(native));
}

Thread spawn_named(std::string name, ThreadBody body) {
    return spawn_named(std::move(name), default_stack_size, std::move(body));
}

}  // namespace base
