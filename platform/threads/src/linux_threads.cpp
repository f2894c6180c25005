/*
 * Maps the Windows-shaped thread calls onto POSIX threads. A handle carries the pthread_t itself.
 * create_thread passes the routine and its parameter through a heap-allocated Entry that the new
 * thread copies and frees. Joining or detaching stands in for closing the handle.
 */
#include <pthread.h>

#include <string>

#include "platform/threads/threads.h"

namespace platform::threads {
namespace {

static_assert(sizeof(pthread_t) <= sizeof(std::uintptr_t), "a pthread_t fits the handle");

// The kernel keeps a thread's name in 16 bytes, the last one its end.
constexpr std::size_t kNameBytes = 15;

pthread_t native(ThreadHandle thread) { return static_cast<pthread_t>(thread.value); }

struct Entry {
    ThreadStart start;
    void* parameter;
};

void* run_entry(void* argument) {
    // Copying before freeing lets the thread own the Entry from the moment pthread_create
    // succeeds; if creation fails, create_thread frees it instead.
    const Entry entry = *static_cast<Entry*>(argument);
    delete static_cast<Entry*>(argument);
    entry.start(entry.parameter);
    return nullptr;
}

}  // namespace

std::expected<ThreadHandle, std::error_code> create_thread(std::size_t stack_size, ThreadStart start,
                                                           void* parameter) {
    pthread_attr_t attributes;
    if (int error = pthread_attr_init(&attributes); error != 0) {
        return std::unexpected(std::error_code(error, std::generic_category()));
    }
    // A failed stack-size setting skips pthread_create but still reaches the cleanup below, so the
    // attributes and the Entry are released on either failure.
    int error = pthread_attr_setstacksize(&attributes, stack_size);
    auto* entry = new Entry{start, parameter};
    pthread_t handle{};
    if (error == 0) error = pthread_create(&handle, &attributes, run_entry, entry);
    pthread_attr_destroy(&attributes);
    if (error != 0) {
        delete entry;
        return std::unexpected(std::error_code(error, std::generic_category()));
    }
    return ThreadHandle{static_cast<std::uintptr_t>(handle)};
}

void wait_and_close(ThreadHandle thread) { pthread_join(native(thread), nullptr); }

void close_handle(ThreadHandle thread) { pthread_detach(native(thread)); }

bool is_current_thread(ThreadHandle thread) { return pthread_equal(native(thread), pthread_self()) != 0; }

void set_thread_description(std::string_view name) {
    // pthread_setname_np fails for a longer name, so the name is cut first: a 21-byte name keeps
    // its first 15 bytes.
    const std::string kept(name.substr(0, kNameBytes));
    pthread_setname_np(pthread_self(), kept.c_str());
}

}  // namespace platform::threads
