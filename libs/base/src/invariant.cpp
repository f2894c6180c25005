/*
 * Prints the text to standard error with "%.*s", since a string_view need not end in a null, then
 * throws it as a BrokenInvariant.
 */
#include "base/invariant.h"

#include <cstdio>

namespace base {

void broken_invariant(std::string_view text) {
    std::fprintf(stderr, "%.*s\n", static_cast<int>(text.size()), text.data());
    throw BrokenInvariant{std::string(text)};
}

}  // namespace base
