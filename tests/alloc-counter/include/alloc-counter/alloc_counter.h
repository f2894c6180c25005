#pragma once
// Counts the calling thread's heap allocations (operator new and new[]):
//   AllocationCount during;  ... code under test ...  EXPECT_EQ(during.count(), 0u);
#include <cstdint>

namespace alloc_counter {

// Allocations the calling thread has made so far.
uint64_t thread_allocations();

class AllocationCount {
public:
    AllocationCount() : start_(thread_allocations()) {}
    uint64_t count() const { return thread_allocations() - start_; }

private:
    uint64_t start_;
};

}  // namespace alloc_counter
