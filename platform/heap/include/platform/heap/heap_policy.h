#pragma once

namespace platform::heap {

// Large blocks (frames, encoder buffers) get pages of their own that go back
// to the system when freed, instead of the allocator's default of serving
// them from its heaps once the first one was freed: freed there by a thread
// other than the one that made them, or held below a small block, they stay
// resident, and a long share's memory grows by what its peaks left behind.
// Called once at the start of the program, before its threads.
void bound_heap_retention();

}  // namespace platform::heap
