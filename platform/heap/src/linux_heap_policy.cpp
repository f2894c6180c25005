#include "platform/heap/heap_policy.h"

#include <malloc.h>

namespace platform::heap {

namespace {
// glibc's own starting value; setting it fixes it (and the trim threshold),
// where it would otherwise rise to the largest block freed so far, up to 32 MiB.
constexpr int kOwnPagesFrom = 128 * 1024;
}  // namespace

void bound_heap_retention() { (void)mallopt(M_MMAP_THRESHOLD, kOwnPagesFrom); }

// glibc's trim gives back the free pages inside every thread's heap, not only
// the top of the main one.
void release_free_heap() { (void)malloc_trim(0); }

}  // namespace platform::heap
