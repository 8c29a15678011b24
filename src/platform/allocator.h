#pragma once
// Process-wide settings of the memory allocator.

#include <cstddef>

namespace celdo {

// Tunes the allocator for reading many workbooks in a row; call once, first thing in main.
void tuneAllocator();

// Gives freed memory back to the system, so that what a finished step let go
// of is not counted again beside what the next one takes; a hint only.
void releaseFreedMemory();

// Asks for huge pages behind a big buffer that is about to be filled, so that
// filling it takes a few page faults rather than one per 4 KB; a hint only.
void adviseHugePages(void* data, std::size_t bytes);

// Reserves room for `count` elements of a vector or string that is about to
// be filled, on huge pages when it is big enough for them.
template <typename Container>
void reserveOnHugePages(Container& c, std::size_t count) {
  c.reserve(count);
  adviseHugePages(c.data(), c.capacity() * sizeof(*c.data()));
}

}  // namespace celdo
