#include "platform/allocator.h"

namespace celdo {

// The C runtime allocates from the process heap, whose low-fragmentation
// front end already keeps freed blocks for reuse; it has no knobs worth
// turning here.
void tuneAllocator() {}

// The process heap decommits what is freed on its own.
void releaseFreedMemory() {}

// Huge pages on Windows are large pages, which need a privilege ordinary
// accounts lack and cannot be asked for behind memory already allocated.
void adviseHugePages(void* /*data*/, std::size_t /*bytes*/) {}

}  // namespace celdo
