#pragma once
// The thread calls base's named threads make, shaped like Windows' own:
// CreateThread with a stack size, waiting for a thread and closing its
// handle, telling whether a handle is the calling thread's, and
// SetThreadDescription. Implemented over POSIX threads. Nothing here uses
// base: base's threads are built on it.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string_view>
#include <system_error>

namespace platform::threads {

// A started thread as the system holds it (the HANDLE CreateThread gives);
// it stays valid until wait_and_close or close_handle is called with it.
struct ThreadHandle {
    std::uintptr_t value = 0;
};

// The routine a new thread runs with its one parameter (LPTHREAD_START_ROUTINE).
using ThreadStart = void (*)(void* parameter);

// CreateThread with a stack of at least `stack_size` bytes (reserved, as with
// STACK_SIZE_PARAM_IS_A_RESERVATION), running start(parameter) at once. A
// thread the system cannot start gives the system's error.
[[nodiscard]] std::expected<ThreadHandle, std::error_code> create_thread(std::size_t stack_size, ThreadStart start,
                                                                         void* parameter);

// WaitForSingleObject(thread, INFINITE), then CloseHandle: returns once the
// thread has ended.
void wait_and_close(ThreadHandle thread);

// CloseHandle without waiting: the thread runs on by itself, and what the
// system keeps for it goes when it ends.
void close_handle(ThreadHandle thread);

// GetThreadId(thread) == GetCurrentThreadId().
bool is_current_thread(ThreadHandle thread);

// SetThreadDescription(GetCurrentThread(), name). Linux keeps the first 15
// bytes of a name.
void set_thread_description(std::string_view name);

}  // namespace platform::threads
