#pragma once

namespace platform::heap {

// Large blocks (frames, encoder buffers) get pages of their own that go back
// to the system when freed, instead of the allocator's default of serving
// them from its heaps once the first one was freed: freed there by a thread
// other than the one that made them, or held below a small block, they stay
// resident, and a long share's memory grows by what its peaks left behind.
// Called once at the start of the program, before its threads.
void bound_heap_retention();

// Hands back to the system the whole pages of the free space inside the
// heaps. Blocks of every size come and go on several threads through a
// share, and the space freed between blocks still in use stays resident
// until it is used again: a share that runs all day would grow by it a
// little every minute. A walk over the free lists: cheap enough for a quiet
// point every few seconds.
void release_free_heap();

}  // namespace platform::heap
