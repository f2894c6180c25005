#pragma once
// Named threads whose body ends quietly on a broken invariant.
#include <functional>
#include <string>
#include <thread>

namespace base {

// Runs body, catching a BrokenInvariant (already reported) so that only this
// thread ends. Use it around every thread body and io_context::run.
void run_guarded(const std::function<void()>& body);

// Starts a thread with the given name (at most 15 bytes are kept by the
// kernel) running body under run_guarded.
std::thread spawn_named(std::string name, std::function<void()> body);

// Names the calling thread.
void set_thread_name(const std::string& name);

}  // namespace base
