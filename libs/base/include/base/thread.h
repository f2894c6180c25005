#pragma once
// Named threads whose body ends quietly on a broken invariant, with the
// stack size their starter chooses.
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace base {

// A thread's body: called once, and free to own what can only be moved.
using ThreadBody = std::move_only_function<void()>;

// Runs body, catching a BrokenInvariant (already reported) so that only this
// thread ends. Use it around every thread body and io_context::run.
void run_guarded(ThreadBody body);

// The stack of a thread whose starter names no size.
inline constexpr std::size_t default_stack_size = 2 * 1024 * 1024;

// A started thread, joined or detached as with std::thread. Dropping one
// that is still joinable detaches it: the thread runs on by itself.
class Thread {
public:
    Thread();
    Thread(Thread&& other) noexcept;
    Thread& operator=(Thread&& other) noexcept;
    ~Thread();

    bool joinable() const;
    // Waits for the thread to end. Joining a thread that is not joinable, or
    // joining from the thread itself, is a broken invariant.
    void join();
    void detach();

private:
    struct Native;
    explicit Thread(std::unique_ptr<Native> native);
    std::unique_ptr<Native> native_;

    friend Thread spawn_named(std::string name, std::size_t stack_size, ThreadBody body);
};

// Starts a thread with the given name (Linux keeps at most 15 bytes of it)
// and a stack of at least stack_size bytes, running body under
// run_guarded. A thread the system cannot start throws std::system_error,
// as std::thread does.
Thread spawn_named(std::string name, std::size_t stack_size, ThreadBody body);
// The same with the default stack size.
Thread spawn_named(std::string name, ThreadBody body);

// Names the calling thread.
void set_thread_name(const std::string& name);

}  // namespace base
