#pragma once
// A broken internal invariant ends the thread it happens on: the fixed text
// goes to standard error and a BrokenInvariant is thrown, which only a
// thread's entry point catches (see base/thread.h). On the main thread
// nothing catches it and the program ends.
#include <string>
#include <string_view>

namespace base {

struct BrokenInvariant {
    std::string text;
};

[[noreturn]] void broken_invariant(std::string_view text);

// Checks a condition that can only fail through a bug of ours.
inline void ensure(bool condition, std::string_view text) {
    if (!condition) broken_invariant(text);
}

}  // namespace base
