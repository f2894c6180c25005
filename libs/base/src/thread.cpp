#include "base/thread.h"

#include <pthread.h>

#include <algorithm>
#include <system_error>

#include "base/invariant.h"

namespace base {

struct Thread::Native {
    pthread_t handle;
};

namespace {

struct Start {
    std::string name;
    ThreadBody body;
};

void* thread_entry(void* argument) {
    std::unique_ptr<Start> start(static_cast<Start*>(argument));
    set_thread_name(start->name);
    run_guarded(std::move(start->body));
    return nullptr;
}

// Stacks come in whole steps of 64 KiB, at least one: above every system's
// minimum, and a whole number of pages and of Windows' allocation unit.
constexpr std::size_t kStackStep = 64 * 1024;

std::size_t usable_stack_size(std::size_t requested) {
    const std::size_t size = std::max(requested, kStackStep);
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
    pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
}

Thread::Thread() = default;
Thread::Thread(std::unique_ptr<Native> native) : native_(std::move(native)) {}
Thread::Thread(Thread&& other) noexcept = default;

Thread& Thread::operator=(Thread&& other) noexcept {
    if (this != &other) {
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
    ensure(!pthread_equal(native_->handle, pthread_self()), "a thread joins itself");
    pthread_join(native_->handle, nullptr);
    native_.reset();
}

void Thread::detach() {
    ensure(joinable(), "detach of a thread that is not joinable");
    pthread_detach(native_->handle);
    native_.reset();
}

Thread spawn_named(std::string name, std::size_t stack_size, ThreadBody body) {
    pthread_attr_t attributes;
    if (int error = pthread_attr_init(&attributes); error != 0) {
        throw std::system_error(error, std::generic_category(), "pthread_attr_init");
    }
    int error = pthread_attr_setstacksize(&attributes, usable_stack_size(stack_size));
    auto start = std::make_unique<Start>(Start{std::move(name), std::move(body)});
    auto native = std::make_unique<Thread::Native>();
    if (error == 0) error = pthread_create(&native->handle, &attributes, thread_entry, start.get());
    pthread_attr_destroy(&attributes);
    if (error != 0) throw std::system_error(error, std::generic_category(), "pthread_create");
    start.release();  // the thread owns it now
    return Thread(std::move(native));
}

Thread spawn_named(std::string name, ThreadBody body) {
    return spawn_named(std::move(name), default_stack_size, std::move(body));
}

}  // namespace base
