/*
 * Replaces the global operator new and new[] so that each call raises a thread_local count.
 * thread_allocations reads that count, and AllocationCount takes the difference over its lifetime.
 * Memory comes from malloc and goes back through free.
 */
#include "alloc-counter/alloc_counter.h"

#include <cstdlib>
#include <new>

namespace {

// thread_local, so allocations made by other threads never count inside a test's window.
thread_local uint64_t allocations = 0;

void* counted(std::size_t size) {
    ++allocations;
    // A zero size still asks for one byte, so each new returns a distinct non-null pointer.
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}

}  // namespace

namespace alloc_counter {

uint64_t thread_allocations() { return allocations; }

}  // namespace alloc_counter

void* operator new(std::size_t size) { return counted(size); }
void* operator new[](std::size_t size) { return counted(size); }
// The nothrow forms count the call even when malloc fails, and they return null instead of
// throwing.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    ++allocations;
    return std::malloc(size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    ++allocations;
    return std::malloc(size == 0 ? 1 : size);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
// Sized delete ignores the size, since free needs only the pointer.
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
