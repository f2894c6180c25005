#include "platform/heap/heap_policy.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace platform::heap {
namespace {

// The compiler may drop a block that is made and freed unread; this one is
// seen to be used.
void* used(void* block) {
    asm volatile("" : : "r"(block) : "memory");
    return block;
}

// Blocks of a frame's size, made and freed the way a share's peaks come and
// go, with smaller blocks made between them still in use.
TEST(HeapPolicy, FreedLargeBlocksAreNotKept) {
    bound_heap_retention();
    constexpr size_t kBlock = 2 * 1024 * 1024;
    // A larger block freed at once: the allocator's cue to keep the later ones.
    void* first = std::malloc(2 * kBlock);
    std::memset(first, 1, 2 * kBlock);
    std::free(used(first));

    const size_t kept_before = mallinfo2().fordblks;
    std::vector<void*> peak, lasting;
    for (int i = 0; i < 16; ++i) {
        peak.push_back(std::malloc(kBlock));
        std::memset(peak.back(), 1, kBlock);
        lasting.push_back(std::malloc(64 * 1024));
    }
    for (void* block : peak) std::free(used(block));
    const size_t kept_after = mallinfo2().fordblks;
    for (void* block : lasting) std::free(block);

    EXPECT_LT(kept_after, kept_before + kBlock) << "free bytes the allocator keeps: " << kept_before << " before the peak, "
                                                << kept_after << " after it";
}

}  // namespace
}  // namespace platform::heap
