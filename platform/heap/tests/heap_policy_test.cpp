#include "platform/heap/heap_policy.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>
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

size_t resident_bytes() {
    size_t size_pages = 0, resident_pages = 0;
    std::ifstream("/proc/self/statm") >> size_pages >> resident_pages;
    return resident_pages * 4096;
}

// Blocks below the size that gets pages of their own, made by a thread of
// the share and freed between small ones still in use, the way buffers of
// every size leave gaps in a long share's heaps: the gaps' pages go back to
// the system.
TEST(HeapPolicy, FreeSpaceBetweenBlocksGoesBack) {
    bound_heap_retention();
    constexpr size_t kBlock = 64 * 1024;
    constexpr int kBlocks = 64;
    std::vector<void*> lasting;
    // A thread of its own has a heap of its own, where nothing freed before
    // fills the gaps.
    std::thread([&] {
        std::vector<void*> gaps;
        for (int i = 0; i < kBlocks; ++i) {
            gaps.push_back(std::malloc(kBlock));
            std::memset(gaps.back(), 1, kBlock);
            lasting.push_back(used(std::malloc(64)));
        }
        for (void* block : gaps) std::free(used(block));
    }).join();

    const size_t before = resident_bytes();
    release_free_heap();
    const size_t after = resident_bytes();
    for (void* block : lasting) std::free(block);

    EXPECT_LT(after + kBlocks * kBlock / 2, before) << "resident bytes: " << before << " before, " << after << " after";
}

}  // namespace
}  // namespace platform::heap
